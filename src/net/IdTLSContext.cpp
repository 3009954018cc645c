#include "net/IdTLSContext.h"

#include <dirent.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <cstdlib>
#include <string_view>

#include "net/IdIOHandler.h"
#include "net/IdStack.h"

namespace quillet {
namespace {

void NoteSocketResult(BIO* bio, int result, bool write) {
  BIO_clear_retry_flags(bio);
  const int error = SockErrorNumber(result);
  if (error == WSAEWOULDBLOCK || error == WSAEINTR)
    write ? BIO_set_retry_write(bio) : BIO_set_retry_read(bio);
  else if (error != 0)
    static_cast<TIdTLSSocket*>(BIO_get_data(bio))->SocketError = error;
}

int BioWrite(BIO* bio, const char* data, int length) {
  const auto* session = static_cast<TIdTLSSocket*>(BIO_get_data(bio));
  const int sent = SockSend(session->Socket, data, length);
  NoteSocketResult(bio, sent, true);
  return sent < 0 ? -1 : sent;
}

int BioRead(BIO* bio, char* data, int length) {
  const auto* session = static_cast<TIdTLSSocket*>(BIO_get_data(bio));
  const int received = SockRecv(session->Socket, data, length);
  NoteSocketResult(bio, received, false);
  return received < 0 ? -1 : received;
}

long BioControl(BIO*, int command, long, void*) { return command == BIO_CTRL_FLUSH ? 1 : 0; }

int BioCreate(BIO* bio) {
  BIO_set_init(bio, 1);
  return 1;
}

// Whether folder holds certificates named by their subject hash ("5ad8a5d6.0"), as OpenSSL's
// rehash lays a folder out.
bool IsHashedFolder(const std::string& folder) {
  DIR* entries = ::opendir(folder.c_str());
  if (!entries) return false;
  bool hashed = false;
  while (const dirent* entry = ::readdir(entries)) {
    const std::string_view name = entry->d_name;
    const std::size_t dot = name.find('.');
    if (dot == 8 && name.size() > 9 &&
        name.substr(0, 8).find_first_not_of("0123456789abcdef") == std::string_view::npos &&
        name.substr(9).find_first_not_of("0123456789") == std::string_view::npos) {
      hashed = true;
      break;
    }
  }
  ::closedir(entries);
  return hashed;
}

// The anchors OpenSSL's default paths give, found the cheap way. The certificate folder is
// searched by subject hash, so a handshake reads the one or two files its chain needs; the bundle
// file would be parsed whole (some 150 certificates) on every run. So the bundle is read only
// where it is named (SSL_CERT_FILE) or where the system's folder is no hashed folder. Where
// SSL_CERT_DIR takes the folder's place, the system's anchors that the bundle gave beside it
// come from the system's folder. Like OpenSSL's own defaults, a path that cannot be read adds
// nothing. False when the lookups cannot be made.
bool AddSystemAnchors(X509_STORE* store) {
  const char* namedFolder = std::getenv(X509_get_default_cert_dir_env());
  const char* namedFile = std::getenv(X509_get_default_cert_file_env());
  const std::string systemFolder = X509_get_default_cert_dir();
  const bool systemHashed = IsHashedFolder(systemFolder);
  std::string folders = namedFolder ? namedFolder : systemFolder;
  if (namedFolder && !namedFile && systemHashed) folders += ":" + systemFolder;
  X509_LOOKUP* byHash = X509_STORE_add_lookup(store, X509_LOOKUP_hash_dir());
  if (!byHash) return false;
  X509_LOOKUP_add_dir(byHash, folders.c_str(), X509_FILETYPE_PEM);
  const char* bundle = namedFile ? namedFile : systemHashed ? nullptr : X509_get_default_cert_file();
  if (bundle) {
    X509_LOOKUP* whole = X509_STORE_add_lookup(store, X509_LOOKUP_file());
    if (!whole) return false;
    X509_LOOKUP_load_file(whole, bundle, X509_FILETYPE_PEM);
  }
  ERR_clear_error();
  return true;
}

}  // namespace

TIdTLSContext::TIdTLSContext(TIdTLSOptions options) : Options_(std::move(options)) {}

TIdTLSContext::~TIdTLSContext() {
  SSL_CTX_free(Context_);
  BIO_meth_free(Method_);
}

bool TIdTLSContext::Made() const {
  std::lock_guard<std::mutex> lock(Lock_);
  return Context_ != nullptr;
}

ssl_ctx_st* TIdTLSContext::Context() {
  std::lock_guard<std::mutex> lock(Lock_);
  if (!Context_) Make();
  return Context_;
}

bio_method_st* TIdTLSContext::SocketMethod() {
  std::lock_guard<std::mutex> lock(Lock_);
  if (!Context_) Make();
  return Method_;
}

void TIdTLSContext::Make() {
  ERR_clear_error();
  BIO_METHOD* method = BIO_meth_new(BIO_TYPE_SOURCE_SINK, "quillet socket");
  SSL_CTX* context = SSL_CTX_new(TLS_client_method());
  const auto fail = [&](const std::string& reason) {
    SSL_CTX_free(context);
    BIO_meth_free(method);
    ERR_clear_error();
    throw EIdTLSError(reason);
  };
  if (!method || !context) fail("OpenSSL cannot be set up.");
  BIO_meth_set_write(method, BioWrite);
  BIO_meth_set_read(method, BioRead);
  BIO_meth_set_ctrl(method, BioControl);
  BIO_meth_set_create(method, BioCreate);

  SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
  // The system's anchors, or those SSL_CERT_FILE and SSL_CERT_DIR name, and those of the options.
  if (!AddSystemAnchors(SSL_CTX_get_cert_store(context))) fail("the trust store cannot be read.");
  const std::string& file = Options_.TrustFile;
  const std::string& folder = Options_.TrustFolder;
  if ((!file.empty() || !folder.empty()) &&
      SSL_CTX_load_verify_locations(context, file.empty() ? nullptr : file.c_str(),
                                    folder.empty() ? nullptr : folder.c_str()) != 1)
    fail("the trust anchors " + (file.empty() ? folder : file) + " cannot be read.");
  SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
  // A peer that drops the connection without a close notice ends the stream as a plain
  // socket does; an SMTP reply cannot be cut short unnoticed, as every line ends in CR LF.
  SSL_CTX_set_options(context, SSL_OP_IGNORE_UNEXPECTED_EOF);
  // One record at a time, so that a write reports progress and its limit counts from it.
  SSL_CTX_set_mode(context, SSL_MODE_ENABLE_PARTIAL_WRITE);
  Context_ = context;
  Method_ = method;
}

}  // namespace quillet
