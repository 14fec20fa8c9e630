// AddRecordToVantrelServerXml APP_NAME APP_PATH: registers an application with the logging server.
#include <iostream>

#include "regtool/registration.h"

int main(int argc, char** argv) { return regtool::RealMain(argc, argv, std::cout); }
