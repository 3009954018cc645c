/*
 * Checks the status and work-progress events of TIdComponent through its callback fields, and that
 * its local name matches the stack's host name. Each callback receives the component itself as
 * sender, and the work events are bracketed by WorkStarted and WorkFinished per work mode.
 */
#include "net/IdComponent.h"

#include <gtest/gtest.h>
#include <memory>
#include <vector>

#include "net/IdStack.h"

namespace quillet {
namespace {

// Each status has a text template that ReportStatus fills with the optional argument; hsStatusText
// passes the argument through unchanged.
TEST(IdComponent, StatusTexts) {
  TIdComponent c;
  std::vector<std::pair<TIdStatus, std::string>> seen;
  c.OnStatus = [&](TIdComponent& sender, TIdStatus s, const std::string& text) {
    EXPECT_EQ(&sender, &c);
    seen.emplace_back(s, text);
  };
  c.ReportStatus(TIdStatus::hsResolving, std::string("mail.example.com"));
  c.ReportStatus(TIdStatus::hsConnecting, std::string("127.0.0.1"));
  // The Connected text takes no argument, so the host name given here does not appear.
  c.ReportStatus(TIdStatus::hsConnected, std::string("mail.example.com"));
  c.ReportStatus(TIdStatus::hsDisconnecting);
  c.ReportStatus(TIdStatus::hsDisconnected);
  c.ReportStatus(TIdStatus::hsStatusText, std::string("Encoding text"));
  // With no argument the placeholder is filled with nothing, leaving "Resolving hostname .".
  c.ReportStatus(TIdStatus::hsResolving);
  const std::vector<std::pair<TIdStatus, std::string>> expected = {
      {TIdStatus::hsResolving, "Resolving hostname mail.example.com."},
      {TIdStatus::hsConnecting, "Connecting to 127.0.0.1."},
      {TIdStatus::hsConnected, "Connected."},
      {TIdStatus::hsDisconnecting, "Disconnecting."},
      {TIdStatus::hsDisconnected, "Disconnected."},
      {TIdStatus::hsStatusText, "Encoding text"},
      {TIdStatus::hsResolving, "Resolving hostname ."},
  };
  EXPECT_EQ(seen, expected);
  // IdStatusText returns the raw template without filling it.
  EXPECT_EQ(IdStatusText(TIdStatus::ftpAborted), "%s");
}

// Only the outermost WorkStarted and WorkFinished of a mode reach the callbacks, and OnWork gets
// the running total of the bracket rather than each step.
TEST(IdComponent, NestedWorkBracketsReportOnlyTheOutermost) {
  TIdComponent c;
  std::vector<std::string> events;
  c.OnWorkBegin = [&](TIdComponent&, TWorkMode m, int32_t size) {
    events.push_back("begin " + std::to_string(static_cast<int>(m)) + " " + std::to_string(size));
  };
  c.OnWork = [&](TIdComponent&, TWorkMode, int32_t total) { events.push_back("work " + std::to_string(total)); };
  c.OnWorkEnd = [&](TIdComponent&, TWorkMode m) {
    events.push_back("end " + std::to_string(static_cast<int>(m)));
  };

  c.WorkProgress(TWorkMode::wmWrite, 5);  // outside a bracket: ignored
  c.WorkStarted(TWorkMode::wmWrite, 0);
  // This nested start is not reported, so its size of 99 never appears; the reported size stays 0.
  c.WorkStarted(TWorkMode::wmWrite, 99);
  c.WorkProgress(TWorkMode::wmWrite, 10);
  c.WorkProgress(TWorkMode::wmRead, 3);  // the read side has no bracket open
  // The total grows from 10 to 17, which is what OnWork reports.
  c.WorkProgress(TWorkMode::wmWrite, 7);
  c.WorkFinished(TWorkMode::wmWrite);
  c.WorkFinished(TWorkMode::wmWrite);
  c.WorkStarted(TWorkMode::wmWrite, 4);  // a new bracket starts its total at 0
  c.WorkProgress(TWorkMode::wmWrite, 1);
  c.WorkFinished(TWorkMode::wmWrite);

  // The 1 in each event is wmWrite converted to int.
  const std::vector<std::string> expected = {"begin 1 0", "work 10", "work 17", "end 1",
                                             "begin 1 4", "work 1",  "end 1"};
  EXPECT_EQ(events, expected);
}

TEST(IdComponent, LocalNameIsTheSystemsHostName) {
  TIdComponent c;
  EXPECT_EQ(c.LocalName(), SockHostName());
}

}  // namespace
}  // namespace quillet
