#include "app/TokenModule.h"

#include <openssl/x509.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <stdexcept>

#include "app/ModuleLoader.h"

namespace quillet {
namespace {

class TLoadedTokenModule final : public TTokenService {
 public:
  explicit TLoadedTokenModule(const TTokenModuleTable& table) : Table_(table) {}
  TTokenReply Post(const TTokenRequest& request) override {
    TTokenReply reply;
    Table_.Post(request, reply);
    return reply;
  }

 private:
  const TTokenModuleTable& Table_;
};

// The variable's value when it is set and not empty, else the system's place when it is there:
// OpenSSL passes over a missing one, the HTTPS library would fail on it.
std::string VariableOr(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  if (value && *value) return value;
  std::error_code ignored;
  return fallback && std::filesystem::exists(fallback, ignored) ? fallback : "";
}

}  // namespace

std::unique_ptr<TTokenService> LoadTokenModule(const std::string& programPath) {
  std::string path;
  const auto entry = reinterpret_cast<TTokenModuleEntry>(
      OpenModuleEntry(programPath, TokenModuleFile, TokenModuleEntry, "the OAuth module", path));
  // Nothing but the version is read before the version is known to match.
  const TTokenModuleTable* table = entry();
  if (!table) throw std::runtime_error("the OAuth module " + path + " gives no table");
  if (table->Version != TokenInterfaceVersion)
    throw std::runtime_error("the OAuth module " + path + " has interface version " +
                             std::to_string(table->Version) + ", this program needs " +
                             std::to_string(TokenInterfaceVersion));
  if (!table->Post) throw std::runtime_error("the OAuth module " + path + " gives no post");
  return std::make_unique<TLoadedTokenModule>(*table);
}

void SetSystemTrust(TTokenRequest& request) {
  // What OpenSSL's default verify paths take, which the SMTP connections use: the variables when
  // set, else the system's bundle file and hashed folder. The HTTPS library is given them by name
  // so that it trusts exactly these.
  request.TrustFile = VariableOr(X509_get_default_cert_file_env(), X509_get_default_cert_file());
  request.TrustFolder = VariableOr(X509_get_default_cert_dir_env(), X509_get_default_cert_dir());
}

}  // namespace quillet
