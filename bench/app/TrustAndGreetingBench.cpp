// Two costs that every real mail pays, measured on whole runs of the program (as in
// ProgramBench.cpp) in a private mount namespace of the benchmark's own, where /etc is the
// machine's with a few files laid over it (overlayfs): the machine's own files never change.
//   BM_StartTlsMail      a STARTTLS mail with AUTH LOGIN to a sink whose certificate comes from
//                        an authority put into the system's trust store (/etc/ssl/certs: a file
//                        under its subject hash, and the end of the bundle file), quillet beside
//                        msmtp with its default trust file, interleaved: CPU and wall time per
//                        mail of each, quillet's CPU over msmtp's
//   BM_SilentNameServer  the usual plain mail with an /etc/mailname, the name server answering
//                        (NXDOMAIN at once) or silent (it takes queries and never answers),
//                        interleaved: wall time of each and the difference; and a few runs
//                        without /etc/mailname and a silent name server, which wait for the
//                        greeting name's lookup to give up
// Both report the machine's load average (/proc/loadavg, 1 min) before and after. They need
// root: a mount namespace, the overlay, port 53 on 127.53.0.0/16 for the name servers.
// QUILLET_BENCH_PROGRAM=<path> measures another build of quillet in place of this one's.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <poll.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ProgramRuns.h"
#include "SmtpSink.h"
#include "TestPki.h"

#ifndef QUILLET_PROGRAM
#error "QUILLET_PROGRAM must name the quillet program"
#endif

namespace quillet {
namespace {

using bench::Measure;
using bench::Median;
using bench::TRunFolder;
using bench::TUsage;

double LoadAverage() {
  double load = -1;
  std::ifstream("/proc/loadavg") >> load;
  return load;
}

std::string ReadAll(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The benchmark's own mount namespace, entered once: what is mounted there stays there.
bool PrivateMounts(std::string& why) {
  static const std::string failure = [] {
    if (::unshare(CLONE_NEWNS) != 0) return std::string("no mount namespace can be made (root?)");
    if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
      return std::string("the mounts cannot be made private");
    return std::string();
  }();
  why = failure;
  return failure.empty();
}

// /etc with the files of a folder laid over it, while the object lives.
class TEtcOverlay {
 public:
  TEtcOverlay(const TRunFolder& folder, const std::string& upper) {
    const std::string work = folder.File(upper + ".work");
    std::filesystem::create_directories(work);
    const std::string options =
        "lowerdir=/etc,upperdir=" + folder.File(upper) + ",workdir=" + work;
    Mounted_ = ::mount("overlay", "/etc", "overlay", 0, options.c_str()) == 0;
  }
  ~TEtcOverlay() {
    if (Mounted_) ::umount2("/etc", MNT_DETACH);
  }
  TEtcOverlay(const TEtcOverlay&) = delete;
  TEtcOverlay& operator=(const TEtcOverlay&) = delete;
  bool Mounted() const { return Mounted_; }

 private:
  bool Mounted_ = false;
};

void WriteFile(const std::string& name, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(name).parent_path());
  std::ofstream(name, std::ios::binary) << text;
}

// quillet and msmtp with settings for a sink on 127.0.0.1.
class TSenders {
 public:
  TSenders(int port, bool startTls) {
    const char* other = std::getenv("QUILLET_BENCH_PROGRAM");
    std::filesystem::copy_file(other != nullptr && *other != '\0' ? other : QUILLET_PROGRAM,
                               Folder_.File("quillet"));
    Folder_.Write("quillet.Ini", "[Cfg]\r\nHost=127.0.0.1\r\nPort=" + std::to_string(port) +
                                     "\r\nUser=bench\r\nPass=bench-password\r\nFrom=from@bench.test\r\n"
                                     "To=to@bench.test\r\nSubj=Test\r\n" +
                                     (startTls ? "Tls=required\r\n" : ""));
    // msmtp's trust: its default, the system's.
    Folder_.Write("msmtprc", "account default\nhost 127.0.0.1\nport " + std::to_string(port) +
                                 "\ndomain bench.test\n" +
                                 (startTls ? "tls on\ntls_starttls on\n" : "tls off\n") +
                                 "auth login\nuser bench\npassword bench-password\n"
                                 "from from@bench.test\n");
  }
  TUsage Quillet() const {
    return Measure({Folder_.File("quillet"), "Backup", "is", "done"},
                   {"PATH=/usr/bin:/bin", "HOME=" + Folder_.File(""),
                    "XDG_DATA_HOME=" + Folder_.File("data"), "LANG=C.UTF-8"},
                   nullptr);
  }
  TUsage Msmtp(const std::string& message) const {
    return Measure({bench::Msmtp, "-C", Folder_.File("msmtprc"), "to@bench.test"},
                   {"PATH=/usr/bin:/bin", "HOME=" + Folder_.File(""), "LANG=C.UTF-8"}, &message);
  }

 private:
  TRunFolder Folder_;
};

void BM_StartTlsMail(benchmark::State& state) {
  if (bench::MsmtpMissing(state)) return;
  std::string why;
  if (!PrivateMounts(why)) return state.SkipWithError(why.c_str());
  constexpr int Pairs = 15;
  test::TTestPki pki;
  const test::TTestCert cert = pki.ServerCert("localhost");
  bench::TSmtpSink sink(cert.CertFile, cert.KeyFile);
  const TSenders senders(sink.Port(), true);

  // The authority as ca-certificates lays it out: under its subject hash, and in the bundle.
  TRunFolder etc;
  std::FILE* caFile = std::fopen(pki.CaFile().c_str(), "r");
  X509* ca = caFile ? PEM_read_X509(caFile, nullptr, nullptr, nullptr) : nullptr;
  if (caFile) std::fclose(caFile);
  if (!ca) return state.SkipWithError("the test authority cannot be read");
  char hash[16];
  std::snprintf(hash, sizeof hash, "%08lx", X509_subject_name_hash(ca));
  X509_free(ca);
  int slot = 0;
  while (std::filesystem::exists("/etc/ssl/certs/" + std::string(hash) + "." + std::to_string(slot)))
    ++slot;
  const std::string caPem = ReadAll(pki.CaFile());
  WriteFile(etc.File("upper/ssl/certs/") + hash + "." + std::to_string(slot), caPem);
  WriteFile(etc.File("upper/ssl/certs/ca-certificates.crt"),
            ReadAll("/etc/ssl/certs/ca-certificates.crt") + caPem);
  const TEtcOverlay overlay(etc, "upper");
  if (!overlay.Mounted()) return state.SkipWithError("/etc cannot be overlaid");

  const std::string message =
      "From: from@bench.test\r\nSubject: Test\r\nTo: to@bench.test\r\n\r\nBackup is done\r\n";
  std::vector<double> quilletWall, quilletCpu, msmtpWall, msmtpCpu;
  bool failed = false;
  const double loadBefore = LoadAverage();
  for (auto _ : state) {
    for (int i = 0; i < Pairs; ++i) {
      TUsage q, m;
      if (i % 2 == 0) {
        q = senders.Quillet();
        m = senders.Msmtp(message);
      } else {
        m = senders.Msmtp(message);
        q = senders.Quillet();
      }
      failed = failed || q.ExitStatus != 0 || m.ExitStatus != 0;
      quilletWall.push_back(q.WallMs);
      quilletCpu.push_back(q.CpuMs);
      msmtpWall.push_back(m.WallMs);
      msmtpCpu.push_back(m.CpuMs);
    }
    state.SetIterationTime(Median(quilletWall) / 1e3);
  }
  if (failed || sink.Accepted() != 2 * Pairs) state.SkipWithError("a send failed");
  state.counters["quillet_wall_ms"] = Median(quilletWall);
  state.counters["msmtp_wall_ms"] = Median(msmtpWall);
  state.counters["quillet_cpu_ms"] = Median(quilletCpu);
  state.counters["msmtp_cpu_ms"] = Median(msmtpCpu);
  state.counters["cpu_ratio"] = Median(quilletCpu) / Median(msmtpCpu);
  state.counters["load_before"] = loadBefore;
  state.counters["load_after"] = LoadAverage();
}
BENCHMARK(BM_StartTlsMail)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// A name server on address:53 that answers every query at once with NXDOMAIN, or one that takes
// the queries and never answers, on a thread of its own.
class TNameServer {
 public:
  TNameServer(const char* address, bool answers) {
    Socket_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(53);
    ::inet_pton(AF_INET, address, &a.sin_addr);
    Bound_ = ::bind(Socket_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    Wake_ = ::eventfd(0, EFD_CLOEXEC);
    if (Bound_ && answers) Thread_ = std::thread([this] { Answer(); });
  }
  ~TNameServer() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(Wake_, &one, sizeof one);
    if (Thread_.joinable()) Thread_.join();
    ::close(Socket_);
    ::close(Wake_);
  }
  TNameServer(const TNameServer&) = delete;
  TNameServer& operator=(const TNameServer&) = delete;
  bool Bound() const { return Bound_; }

 private:
  void Answer() {
    for (;;) {
      pollfd p[2] = {{Socket_, POLLIN, 0}, {Wake_, POLLIN, 0}};
      if (::poll(p, 2, -1) < 0 || p[1].revents != 0) return;
      unsigned char query[512];
      sockaddr_in from{};
      socklen_t length = sizeof from;
      const ssize_t n = ::recvfrom(Socket_, query, sizeof query, 0,
                                   reinterpret_cast<sockaddr*>(&from), &length);
      if (n < 12) continue;
      // The query itself as the answer: a response (QR), recursion as asked and available,
      // no such name (RCODE 3).
      query[2] = static_cast<unsigned char>(0x80 | (query[2] & 0x01));
      query[3] = 0x83;
      ::sendto(Socket_, query, static_cast<size_t>(n), 0, reinterpret_cast<sockaddr*>(&from),
               length);
    }
  }

  int Socket_ = -1;
  int Wake_ = -1;
  bool Bound_ = false;
  std::thread Thread_;
};

void BM_SilentNameServer(benchmark::State& state) {
  std::string why;
  if (!PrivateMounts(why)) return state.SkipWithError(why.c_str());
  constexpr int Pairs = 10;
  constexpr int WithoutMailName = 3;
  const TNameServer answering("127.53.0.1", true);
  const TNameServer silent("127.53.0.2", false);
  if (!answering.Bound() || !silent.Bound())
    return state.SkipWithError("no name server can listen on port 53 of 127.53.0.1 and .2");
  bench::TSmtpSink sink;
  const TSenders senders(sink.Port(), false);
  // This host's name is no fully qualified one, and only the name server could give one.
  TRunFolder etc;
  for (const char* upper : {"answering", "silent", "silent-bare"}) {
    const std::string server = std::string(upper) == "answering" ? "127.53.0.1" : "127.53.0.2";
    WriteFile(etc.File(upper) + "/resolv.conf", "nameserver " + server + "\n");
    WriteFile(etc.File(upper) + "/hosts", "127.0.0.1 localhost\n::1 localhost\n");
    if (std::string(upper) != "silent-bare")
      WriteFile(etc.File(upper) + "/mailname", "mail.bench.test\n");
  }
  const auto run = [&](const char* upper) {
    const TEtcOverlay overlay(etc, upper);
    if (!overlay.Mounted()) return TUsage{};
    return senders.Quillet();
  };

  std::vector<double> answeringWall, silentWall, bareWall;
  bool failed = false;
  const double loadBefore = LoadAverage();
  for (auto _ : state) {
    for (int i = 0; i < Pairs; ++i) {
      TUsage a, s;
      if (i % 2 == 0) {
        a = run("answering");
        s = run("silent");
      } else {
        s = run("silent");
        a = run("answering");
      }
      failed = failed || a.ExitStatus != 0 || s.ExitStatus != 0;
      answeringWall.push_back(a.WallMs);
      silentWall.push_back(s.WallMs);
    }
    for (int i = 0; i < WithoutMailName; ++i) {
      const TUsage b = run("silent-bare");
      failed = failed || b.ExitStatus != 0;
      bareWall.push_back(b.WallMs);
    }
    state.SetIterationTime(Median(silentWall) / 1e3);
  }
  if (failed || sink.Accepted() != 2 * Pairs + WithoutMailName)
    state.SkipWithError("a send failed");
  state.counters["answering_wall_ms"] = Median(answeringWall);
  state.counters["silent_wall_ms"] = Median(silentWall);
  state.counters["silent_more_ms"] = Median(silentWall) - Median(answeringWall);
  state.counters["silent_no_mailname_wall_ms"] = Median(bareWall);
  state.counters["load_before"] = loadBefore;
  state.counters["load_after"] = LoadAverage();
}
BENCHMARK(BM_SilentNameServer)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quillet
