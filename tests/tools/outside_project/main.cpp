// Saves a value through one store, reads it back through another and prints it. Every public
// header is included, so each must compile from the installed copy alone.
#include <iostream>
#include <string>

#include <xmlsettings/text_helpers.h>
#include <xmlsettings/value_text.h>
#include <xmlsettings/xml_reader.h>
#include <xmlsettings/xml_settings.h>

int main() {
  {
    xmlsettings::TXMLSettings store(/*monitor=*/false);
    store.SetString("\\Outside\\Greeting", "hello from outside");
    store.CreateValueByPath(u"\\Outside\\Count", xmlsettings::TXMLValueType::Integer)
        ->SetInteger(42);
    store.SaveAll(std::string("Outside"));
  }
  xmlsettings::TXMLSettings store(/*monitor=*/true);
  if (!store.Load(false, std::string("Outside"))) return 1;
  std::cout << store.GetString("\\Outside\\Greeting", "missing") << " "
            << store.GetString("\\Outside\\Count", "missing") << "\n";
  return 0;
}
