// The OAuth module: one form posted over HTTPS, its JSON answer read. It holds no state between
// requests and never throws across the interface (app/TokenModule.h).

#include <curl/curl.h>
#include <nlohmann/json.hpp>

#include <cctype>
#include <cstddef>
#include <exception>
#include <memory>
#include <mutex>
#include <string>

#include "app/TokenModule.h"

namespace quillet {
namespace {

// A token service's answer is a small JSON object; more than this is no such answer.
constexpr std::size_t MaxAnswerBytes = 256 * 1024;

struct TBody {
  std::string Text;
  bool TooLarge = false;
};

extern "C" std::size_t TakeBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto& body = *static_cast<TBody*>(user);
  const std::size_t n = size * count;
  if (body.Text.size() + n > MaxAnswerBytes) {
    body.TooLarge = true;
    return 0;  // ends the transfer with CURLE_WRITE_ERROR
  }
  body.Text.append(data, n);
  return n;
}

struct TEasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct TMultiDeleter {
  void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct THeadersDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

bool IsHttpsUrl(const std::string& url) {
  static const std::string scheme = "https://";
  if (url.size() <= scheme.size()) return false;
  for (std::size_t i = 0; i < scheme.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(url[i])) != scheme[i]) return false;
  return true;
}

// name=value&... with every byte but the unreserved ones escaped (the form's encoding).
std::string FormBody(CURL* easy, const TTokenRequest& request) {
  std::string body;
  for (const auto& [name, value] : request.Form) {
    char* n = curl_easy_escape(easy, name.data(), static_cast<int>(name.size()));
    char* v = curl_easy_escape(easy, value.data(), static_cast<int>(value.size()));
    if (!body.empty()) body += '&';
    if (n) body += n;
    body += '=';
    if (v) body += v;
    curl_free(n);
    curl_free(v);
  }
  return body;
}

void ReadJson(const std::string& text, TTokenReply& reply) {
  const nlohmann::json json = nlohmann::json::parse(text, nullptr, false);
  if (json.is_discarded() || !json.is_object()) return;
  reply.Json = true;
  for (const auto& [name, value] : json.items()) {
    if (value.is_string())
      reply.Fields[name] = value.get<std::string>();
    else if (value.is_number() || value.is_boolean())
      reply.Fields[name] = value.dump();
  }
}

// Blanks for control bytes: a library's or a peer's text reaches the log as one inert line.
std::string OneLine(std::string text) {
  for (char& c : text)
    if (static_cast<unsigned char>(c) < 32 || c == 127) c = ' ';
  return text;
}

void Post(const TTokenRequest& request, TTokenReply& reply) {
  using TEnd = TTokenReply::TEnd;
  if (!IsHttpsUrl(request.Url)) {
    reply.End = TEnd::teRefused;
    reply.Problem = "not an https URL";
    return;
  }
  std::unique_ptr<CURL, TEasyDeleter> easy(curl_easy_init());
  std::unique_ptr<CURLM, TMultiDeleter> multi(curl_multi_init());
  if (!easy || !multi) {
    reply.End = TEnd::teRefused;
    reply.Problem = "the HTTPS library cannot start";
    return;
  }
  CURL* e = easy.get();
  char error[CURL_ERROR_SIZE] = "";
  TBody body;
  const std::string form = FormBody(e, request);
  std::unique_ptr<curl_slist, THeadersDeleter> headers(
      curl_slist_append(nullptr, "Accept: application/json"));
  curl_easy_setopt(e, CURLOPT_URL, request.Url.c_str());
  // https only, also for a redirect, which is not followed anyway: a token service answers
  // where it is asked, and a form with a secret goes nowhere else.
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  // The certificate checks of the SMTP connections: the peer's chain against the same anchors,
  // its name, TLS 1.2 at least.
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(e, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  curl_easy_setopt(e, CURLOPT_CAINFO, request.TrustFile.empty() ? nullptr : request.TrustFile.c_str());
  curl_easy_setopt(e, CURLOPT_CAPATH,
                   request.TrustFolder.empty() ? nullptr : request.TrustFolder.c_str());
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.ConnectMs));
  curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(request.WholeMs));
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_POST, 1L);
  curl_easy_setopt(e, CURLOPT_POSTFIELDS, form.c_str());
  curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE, static_cast<long>(form.size()));
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(e, CURLOPT_USERAGENT, "quillet");
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, TakeBody);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, error);

  // The multi interface, so that the wait also watches the stop and ends the moment it comes.
  curl_multi_add_handle(multi.get(), e);
  CURLcode result = CURLE_OK;
  bool done = false;
  while (!done) {
    int running = 0;
    if (curl_multi_perform(multi.get(), &running) != CURLM_OK) {
      result = CURLE_FAILED_INIT;
      break;
    }
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi.get(), &queued)) {
      if (message->msg == CURLMSG_DONE) {
        result = message->data.result;
        done = true;
      }
    }
    if (done) break;
    curl_waitfd stop{request.StopFd, CURL_WAIT_POLLIN, 0};
    int ready = 0;
    if (curl_multi_poll(multi.get(), request.StopFd >= 0 ? &stop : nullptr,
                        request.StopFd >= 0 ? 1u : 0u, 1000, &ready) != CURLM_OK) {
      result = CURLE_FAILED_INIT;
      break;
    }
    if (request.StopFd >= 0 && (stop.revents & CURL_WAIT_POLLIN)) {
      curl_multi_remove_handle(multi.get(), e);
      reply.End = TEnd::teStopped;
      return;
    }
  }
  curl_multi_remove_handle(multi.get(), e);

  if (result == CURLE_OPERATION_TIMEDOUT) {
    reply.End = TEnd::teTimedOut;
    reply.Problem = OneLine(error[0] ? error : curl_easy_strerror(result));
    return;
  }
  if (result != CURLE_OK) {
    reply.End = TEnd::teUnreachable;
    reply.Problem = body.TooLarge ? "the answer is larger than " + std::to_string(MaxAnswerBytes) +
                                        " bytes"
                                  : OneLine(error[0] ? error : curl_easy_strerror(result));
    return;
  }
  reply.End = TEnd::teAnswered;
  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &reply.HttpStatus);
  ReadJson(body.Text, reply);
}

void SafePost(const TTokenRequest& request, TTokenReply& reply) {
  try {
    static std::once_flag started;
    std::call_once(started, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    Post(request, reply);
  } catch (const std::exception& e) {
    reply = TTokenReply{};
    reply.End = TTokenReply::TEnd::teRefused;
    reply.Problem = OneLine(e.what());
  } catch (...) {
    reply = TTokenReply{};
    reply.End = TTokenReply::TEnd::teRefused;
    reply.Problem = "an error without a description";
  }
}

constexpr TTokenModuleTable Table{TokenInterfaceVersion, SafePost};

}  // namespace
}  // namespace quillet

extern "C" __attribute__((visibility("default"))) const quillet::TTokenModuleTable*
quillet_oauth_module() {
  return &quillet::Table;
}
