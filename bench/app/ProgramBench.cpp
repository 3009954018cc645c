// Whole unattended sends of the real program (no display, AUTH LOGIN, to an SMTP peer on
// 127.0.0.1) beside msmtp sending the same message to the same peer, in the same benchmark and
// interleaved run by run, so that both see the same load. Figures are medians over the runs.
//
// Each run is a child process: wait4 gives its CPU time (user + system), the clock around spawn
// and wait its wall time. Its peak RSS comes from a small process between (RunMeasured.cpp): a
// child's peak RSS would count this benchmark's own memory at the spawn. Counters:
//   BM_UnattendedMail      the usual three-word message: wall and CPU time per mail of each, and
//                          quillet's over msmtp's
//   BM_BodyFromPipe/M/u    a body of M MiB on a pipe, in lines of 76 characters, ASCII (u=0) or
//                          Czech UTF-8 (u=1): peak RSS of each, quillet's bytes of peak RSS above
//                          its three-word run per body byte, CPU time of each and their ratio
//   BM_ManyRecipients      quillet alone, the three-word message to 1,000 and to 50,000
//                          recipients: CPU time of each, their ratio (at most 60 for a flat cost
//                          per recipient), CPU per recipient and the peak RSS of the large run
// QUILLET_BENCH_PROGRAM=<path> measures another build of quillet in place of this one's.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ProgramRuns.h"
#include "SmtpSink.h"

#ifndef QUILLET_PROGRAM
#error "QUILLET_PROGRAM must name the quillet program"
#endif

namespace quillet {
namespace {

using bench::Measure;
using bench::Median;
using bench::Msmtp;
using bench::MsmtpMissing;
using bench::TRunFolder;
using bench::TUsage;

// The usual message's header as it goes out: what msmtp is given in front of the body.
const std::string UsualHeader =
    "From: from@bench.test\r\nSubject: Test\r\nTo: to@bench.test\r\n"
    "Date: Sun, 13 Dec 2026 06:55:01 +0100\r\nX-Mailer: agent\r\n\r\n";
const std::string ThreeWords = "Backup is done";

// quillet beside itself with a settings file for the sink, and msmtp's settings for it.
class TSenders {
 public:
  explicit TSenders(const bench::TSmtpSink& sink) : Sink_(sink) {
    // Another build of the program can be measured the same way, to compare.
    const char* other = std::getenv("QUILLET_BENCH_PROGRAM");
    std::filesystem::copy_file(other != nullptr && *other != '\0' ? other : QUILLET_PROGRAM,
                               Folder_.File("quillet"));
    WriteSettings("to@bench.test");
    Folder_.Write("msmtprc", "account default\nhost 127.0.0.1\nport " + std::to_string(sink.Port()) +
                                 "\ndomain bench.test\ntls off\nauth login\nuser bench\n"
                                 "password bench-password\nfrom from@bench.test\n");
  }

  // quillet with these arguments and, when not nullptr, the body on standard input; its peak
  // RSS when peakRss.
  TUsage Quillet(const std::vector<std::string>& arguments, const std::string* body,
                 bool peakRss = false) const {
    std::vector<std::string> argv{Folder_.File("quillet")};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    // No display: the unattended run, as under cron.
    return Checked(Measure(argv,
                           {"PATH=/usr/bin:/bin", "HOME=" + Folder_.File(""),
                            "XDG_DATA_HOME=" + Folder_.File("data"), "LANG=C.UTF-8"},
                           body, peakRss ? Folder_.File("report") : ""));
  }
  // msmtp with the whole message on standard input.
  TUsage Msmtp(const std::string& message, bool peakRss = false) const {
    return Checked(Measure({quillet::Msmtp, "-C", Folder_.File("msmtprc"), "to@bench.test"},
                           {"PATH=/usr/bin:/bin", "HOME=" + Folder_.File(""), "LANG=C.UTF-8"},
                           &message, peakRss ? Folder_.File("report") : ""));
  }
  bool Failed() const { return Failed_; }

  // quillet's settings file, for the sink, with this To.
  void WriteSettings(const std::string& to) const {
    Folder_.Write("quillet.Ini", "[Cfg]\r\nHost=127.0.0.1\r\nPort=" + std::to_string(Sink_.Port()) +
                                     "\r\nUser=bench\r\nPass=bench-password\r\nFrom=from@bench.test\r\n"
                                     "To=" + to + "\r\nSubj=Test\r\n");
  }

 private:
  // A run that did not deliver (exit status, or no message at the sink) spoils the figures.
  TUsage Checked(const TUsage& usage) const {
    if (usage.ExitStatus != 0 || Sink_.Accepted() != ++Expected_) {
      Failed_ = true;
      Expected_ = Sink_.Accepted();
    }
    return usage;
  }

  const bench::TSmtpSink& Sink_;
  TRunFolder Folder_;
  mutable int Expected_ = 0;
  mutable bool Failed_ = false;
};

// The usual message, quillet and msmtp in turn, the first of each pair alternating.
void BM_UnattendedMail(benchmark::State& state) {
  if (MsmtpMissing(state)) return;
  constexpr int Pairs = 15;
  bench::TSmtpSink sink;
  const TSenders senders(sink);
  const std::string message = UsualHeader + ThreeWords + "\r\n";
  std::vector<double> quilletWall, quilletCpu, msmtpWall, msmtpCpu;
  for (auto _ : state) {
    for (int i = 0; i < Pairs; ++i) {
      TUsage q, m;
      if (i % 2 == 0) {
        q = senders.Quillet({"Backup", "is", "done"}, nullptr);
        m = senders.Msmtp(message);
      } else {
        m = senders.Msmtp(message);
        q = senders.Quillet({"Backup", "is", "done"}, nullptr);
      }
      quilletWall.push_back(q.WallMs);
      quilletCpu.push_back(q.CpuMs);
      msmtpWall.push_back(m.WallMs);
      msmtpCpu.push_back(m.CpuMs);
    }
    state.SetIterationTime(Median(quilletWall) / 1e3);
  }
  if (senders.Failed()) state.SkipWithError("a send failed");
  state.counters["quillet_wall_ms"] = Median(quilletWall);
  state.counters["msmtp_wall_ms"] = Median(msmtpWall);
  state.counters["quillet_cpu_ms"] = Median(quilletCpu);
  state.counters["msmtp_cpu_ms"] = Median(msmtpCpu);
  state.counters["wall_ratio"] = Median(quilletWall) / Median(msmtpWall);
  state.counters["cpu_ratio"] = Median(quilletCpu) / Median(msmtpCpu);
}
BENCHMARK(BM_UnattendedMail)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// About mebibytes MiB of text in lines of 76 characters, each ending in LF: English words, or
// Czech with its letters outside ASCII (two bytes each in UTF-8).
std::string Body(size_t mebibytes, bool utf8) {
  const std::string text = utf8 ? "Příliš žluťoučký kůň úpěl ďábelské ódy, když čeřená hladina šuměla. "
                                : "The quick brown fox jumps over the lazy dog, and the backup is done. ";
  std::string line;
  for (size_t i = 0, characters = 0; characters < 76; i = (i + 1) % text.size()) {
    line += text[i];
    // A character begins at every byte that is not a UTF-8 continuation byte.
    const bool ends = i + 1 == text.size() || (static_cast<unsigned char>(text[i + 1]) & 0xC0) != 0x80;
    if (ends) ++characters;
  }
  line += '\n';
  std::string body;
  const size_t size = mebibytes << 20;
  body.reserve(size + line.size());
  while (body.size() + line.size() <= size) body += line;
  return body;
}

// Per pair: quillet's three-word run, quillet and msmtp with the body on a pipe.
void BM_BodyFromPipe(benchmark::State& state) {
  if (MsmtpMissing(state)) return;
  constexpr int Pairs = 3;
  bench::TSmtpSink sink;
  const TSenders senders(sink);
  const std::string body = Body(static_cast<size_t>(state.range(0)), state.range(1) != 0);
  std::string lfHeader = UsualHeader;
  for (size_t cr; (cr = lfHeader.find('\r')) != std::string::npos;) lfHeader.erase(cr, 1);
  const std::string message = lfHeader + body;
  std::vector<double> baseRss, quilletRss, msmtpRss, quilletCpu, msmtpCpu;
  for (auto _ : state) {
    for (int i = 0; i < Pairs; ++i) {
      baseRss.push_back(
          static_cast<double>(senders.Quillet({"Backup", "is", "done"}, nullptr, true).PeakRssKb));
      TUsage q, m;
      if (i % 2 == 0) {
        q = senders.Quillet({}, &body, true);
        m = senders.Msmtp(message, true);
      } else {
        m = senders.Msmtp(message, true);
        q = senders.Quillet({}, &body, true);
      }
      quilletRss.push_back(static_cast<double>(q.PeakRssKb));
      msmtpRss.push_back(static_cast<double>(m.PeakRssKb));
      quilletCpu.push_back(q.CpuMs);
      msmtpCpu.push_back(m.CpuMs);
    }
  }
  if (senders.Failed()) state.SkipWithError("a send failed");
  state.counters["body_bytes"] = static_cast<double>(body.size());
  state.counters["quillet_3word_peak_kB"] = Median(baseRss);
  state.counters["quillet_peak_kB"] = Median(quilletRss);
  state.counters["msmtp_peak_kB"] = Median(msmtpRss);
  state.counters["above_3word_per_body_byte"] =
      (Median(quilletRss) - Median(baseRss)) * 1024 / static_cast<double>(body.size());
  state.counters["quillet_cpu_ms"] = Median(quilletCpu);
  state.counters["msmtp_cpu_ms"] = Median(msmtpCpu);
  state.counters["cpu_ratio"] = Median(quilletCpu) / Median(msmtpCpu);
}
BENCHMARK(BM_BodyFromPipe)
    ->ArgsProduct({{1, 8}, {0, 1}})
    ->ArgNames({"MiB", "utf8"})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

// A To of count addresses, each its own.
std::string ManyRecipients(int count) {
  std::string to;
  for (int i = 0; i < count; ++i) to += (i > 0 ? ", r" : "r") + std::to_string(i) + "@b.test";
  return to;
}

// The three-word message to 1,000 and to 50,000 recipients in turn, the first of each pair
// alternating: the CPU time of each (medians), their ratio and the CPU time per recipient. A
// cost per recipient that does not grow keeps the ratio near 50.
void BM_ManyRecipients(benchmark::State& state) {
  constexpr int Pairs = 5;
  constexpr int Few = 1000, Many = 50000;
  bench::TSmtpSink sink;
  const TSenders senders(sink);
  const std::string fewTo = ManyRecipients(Few), manyTo = ManyRecipients(Many);
  const auto send = [&](const std::string& to) {
    senders.WriteSettings(to);
    return senders.Quillet({"Backup", "is", "done"}, nullptr, true);
  };
  std::vector<double> fewCpu, manyCpu, fewWall, manyWall, manyRss;
  for (auto _ : state) {
    for (int i = 0; i < Pairs; ++i) {
      TUsage few, many;
      if (i % 2 == 0) {
        few = send(fewTo);
        many = send(manyTo);
      } else {
        many = send(manyTo);
        few = send(fewTo);
      }
      fewCpu.push_back(few.CpuMs);
      fewWall.push_back(few.WallMs);
      manyCpu.push_back(many.CpuMs);
      manyWall.push_back(many.WallMs);
      manyRss.push_back(static_cast<double>(many.PeakRssKb));
    }
  }
  if (senders.Failed()) state.SkipWithError("a send failed");
  state.counters["cpu_1000_ms"] = Median(fewCpu);
  state.counters["cpu_50000_ms"] = Median(manyCpu);
  state.counters["wall_1000_ms"] = Median(fewWall);
  state.counters["wall_50000_ms"] = Median(manyWall);
  state.counters["cpu_ratio"] = Median(manyCpu) / Median(fewCpu);
  state.counters["cpu_us_per_recipient_50000"] = Median(manyCpu) * 1e3 / Many;
  state.counters["peak_kB_50000"] = Median(manyRss);
}
BENCHMARK(BM_ManyRecipients)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
}  // namespace quillet
