/*
 * Maps each send setting to its key in the settings file and to the text its field holds before
 * that file is read.
 */
#include "app/QuilletForm.h"

namespace quillet {

const std::string& SettingKey(TSetting setting) {
  static const std::array<std::string, 8> keys = {"Host", "Port", "User", "Pass",
                                                  "From", "To",   "Subj", "Body"};
  // The setting's position in TSetting picks the entry: Port, second, gives index 1, so "Port".
  return keys[static_cast<std::size_t>(setting)];
}

const std::string& DefaultFieldText(TSetting setting) {
  static const std::array<std::string, 8> texts = {
      "smtp.example.com", "25", "smsmail", "", "sender@example.com", "recipient@example.com",
      "any subject", "any text"};
  return texts[static_cast<std::size_t>(setting)];
}

}  // namespace quillet
