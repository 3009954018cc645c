#pragma once
// The OAuth token client lives in a module of its own (it carries the HTTPS and JSON libraries),
// loaded only by a run whose settings use OAuth, so every other run never loads them. The module
// does one thing: it posts a form to a token service over HTTPS and hands back what the service
// answered. What to post, and what an answer means, is the program's: the module keeps no state,
// reads no file and constructs no class of the core. It never throws across the interface.

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace quillet {

// Raised whenever a structure or the table of this interface changes: a module of another
// version is not used.
inline constexpr int TokenInterfaceVersion = 1;

// One request: a form posted to an https URL (RFC 6749 section 4 and RFC 8628 section 3 use no
// other kind).
struct TTokenRequest {
  std::string Url;  // https only; anything else is refused without a connection
  std::vector<std::pair<std::string, std::string>> Form;  // sent as x-www-form-urlencoded
  // The trust anchors: a PEM bundle and a hashed folder, as the SMTP connections use them.
  std::string TrustFile;
  std::string TrustFolder;
  int ConnectMs = 30 * 1000;  // the lookup and the connect
  int WholeMs = 60 * 1000;    // the whole exchange, the connect included
  // Readable once the run's stop is asked: the exchange then ends at once. -1: no stop.
  int StopFd = -1;
};

// What came of it.
struct TTokenReply {
  enum class TEnd {
    teAnswered,     // the service answered: HttpStatus and Fields hold what it said
    teUnreachable,  // no answer: no connection, TLS failed, the connection broke (Problem says)
    teTimedOut,     // no whole answer within the limits
    teStopped,      // the stop was asked
    teRefused       // the request was not made: not an https URL, say (Problem says)
  };
  TEnd End = TEnd::teUnreachable;
  long HttpStatus = 0;
  // The members of the JSON object it answered with: strings as they are, numbers and booleans
  // as their JSON text; nested values are left out. Empty when the body is no JSON object.
  std::map<std::string, std::string> Fields;
  bool Json = false;      // the body was a JSON object
  std::string Problem;    // one line, for teUnreachable, teTimedOut and teRefused
};

// What the module's one entry returns. Version comes first and stays first in every version: the
// program reads it before anything else.
struct TTokenModuleTable {
  int Version;
  // Makes the exchange; never throws.
  void (*Post)(const TTokenRequest& request, TTokenReply& reply);
};

// The module's file name and its one entry point:
//   extern "C" const TTokenModuleTable* quillet_oauth_module();
inline constexpr char TokenModuleFile[] = "quillet-oauth.so";
inline constexpr char TokenModuleEntry[] = "quillet_oauth_module";
using TTokenModuleEntry = const TTokenModuleTable* (*)();

// Who answers token requests: the loaded module, or a test's stand-in.
class TTokenService {
 public:
  virtual ~TTokenService() = default;
  virtual TTokenReply Post(const TTokenRequest& request) = 0;
};

// The program's side of the module: loads it beside the program or in ../lib/quillet/ (as the
// window module), and checks its version. Throws std::runtime_error with a one-line reason when
// it is missing, cannot be loaded, lacks its entry or has another version.
std::unique_ptr<TTokenService> LoadTokenModule(const std::string& programPath);

// The trust anchors of the system, or those SSL_CERT_FILE and SSL_CERT_DIR name, as the SMTP
// connections take them: filled into request.
void SetSystemTrust(TTokenRequest& request);

}  // namespace quillet
