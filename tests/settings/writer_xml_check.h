// Checks a settings file's bytes with libxml2, the conformant reference: they must be a
// well-formed, namespace-well-formed XML 1.0 document without a single error or warning.
#pragma once

#include <string>

namespace writertest {

// Empty when libxml2 reads the bytes without any complaint; otherwise its messages.
std::string LibxmlComplaints(const std::string& bytes);

}  // namespace writertest
