/*
 * Builds a test certificate authority and server certificates by running the openssl command in a
 * temporary folder. The constructor makes the authority's self-signed certificate and key; each
 * ServerCert call makes a key and request, writes an extensions file and signs the request with
 * the authority. Count_ numbers the files of each certificate and its serial, so repeated calls
 * never overwrite each other. Run throws with openssl's output on any non-zero exit.
 */
#include "TestPki.h"

#include <stdexcept>

#include "ChildProcess.h"

namespace quillet::test {
namespace {

const char* const OpenSsl = "/usr/bin/openssl";

// Small keys that are quick to make; two days are plenty for a test.
const std::vector<std::string> NewKey = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                                         "-nodes"};

}  // namespace

TTestPki::TTestPki() : CaFile_(Folder_.File("ca.pem")), CaKey_(Folder_.File("ca.key")) {
  std::vector<std::string> args = {"req", "-x509", "-days", "2", "-subj", "/CN=Quillet Test CA",
                                   "-addext", "basicConstraints=critical,CA:TRUE",
                                   "-addext", "keyUsage=critical,keyCertSign,cRLSign",
                                   "-keyout", CaKey_, "-out", CaFile_};
  // Puts the key options after "req -x509"; -nodes leaves the key unencrypted, so no passphrase is
  // asked for.
  args.insert(args.begin() + 2, NewKey.begin(), NewKey.end());
  Run(args);
}

TTestCert TTestPki::ServerCert(const std::string& dnsName) {
  // The first call writes server1.csr, server1.key and server1.pem and signs with serial 1001; the
  // second uses server2 and 1002.
  const std::string base = Folder_.File("server" + std::to_string(++Count_));
  TTestCert cert{base + ".pem", base + ".key"};
  std::vector<std::string> request = {"req", "-new", "-subj", "/CN=" + dnsName, "-keyout",
                                      cert.KeyFile, "-out", base + ".csr"};
  request.insert(request.begin() + 2, NewKey.begin(), NewKey.end());
  Run(request);
  const std::string extensions = Folder_.Write(
      "server" + std::to_string(Count_) + ".ext",
      "basicConstraints=critical,CA:FALSE\n"
      "keyUsage=critical,digitalSignature\n"
      "extendedKeyUsage=serverAuth\n"
      "subjectAltName=DNS:" + dnsName + ",IP:127.0.0.1,IP:::1\n");
  Run({"x509", "-req", "-days", "2", "-in", base + ".csr", "-CA", CaFile_, "-CAkey", CaKey_,
       "-set_serial", std::to_string(1000 + Count_), "-extfile", extensions, "-out", cert.CertFile});
  return cert;
}

void TTestPki::Run(const std::vector<std::string>& args) const {
  std::vector<std::string> argv = {OpenSsl};
  argv.insert(argv.end(), args.begin(), args.end());
  const TProgramResult r = RunProgram(argv, 30000);
  // args[0] is the openssl subcommand, e.g. "req" or "x509", which names the failing step.
  if (r.ExitStatus != 0)
    throw std::runtime_error("openssl " + args[0] + " failed: " + r.Errors + r.Output);
}

}  // namespace quillet::test
