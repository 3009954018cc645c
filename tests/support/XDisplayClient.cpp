/*
 * Connects to an X display through xcb and keeps the root window of the screen it chose; lookups
 * and requests then work on the root's direct children. Replies and events that xcb allocates are
 * held in TOwned, so std::free releases them on every return path. WatchMaps must come before
 * WaitForMap, because map notifications arrive only once the root's event mask asks for
 * substructure events. Without a connection, the public methods return 0 or false, or do nothing.
 */
#include "XDisplayClient.h"

#include <poll.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace quillet::test {
namespace {

// Replies and events of xcb are the caller's to free.
struct TFree {
  void operator()(void* p) const { std::free(p); }
};
template <class T>
using TOwned = std::unique_ptr<T, TFree>;

}  // namespace

TXDisplayClient::TXDisplayClient(const std::string& display) {
  int screen = 0;
  // xcb_connect returns a connection object even when it fails, so it is freed here and
  // Connection_ stays null, which makes Connected() false.
  xcb_connection_t* connection = xcb_connect(display.c_str(), &screen);
  if (xcb_connection_has_error(connection)) {
    xcb_disconnect(connection);
    return;
  }
  Connection_ = connection;
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(Connection_));
  // Steps the roots iterator forward to the screen number that xcb_connect chose, stopping early
  // if fewer screens remain.
  for (int i = 0; i < screen && it.rem > 0; ++i) xcb_screen_next(&it);
  Root_ = it.data->root;
}

TXDisplayClient::~TXDisplayClient() {
  if (Connection_) xcb_disconnect(Connection_);
}

std::uint32_t TXDisplayClient::Atom(const char* name) {
  const TOwned<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
      Connection_,
      xcb_intern_atom(Connection_, 0, static_cast<std::uint16_t>(std::strlen(name)), name),
      nullptr));
  // Only_if_exists is 0, so the atom is created if it is new; a failed reply gives XCB_ATOM_NONE.
  return reply ? reply->atom : static_cast<std::uint32_t>(XCB_ATOM_NONE);
}

std::uint32_t TXDisplayClient::FindTopLevel(const std::string& title) {
  if (!Connection_) return 0;
  const TOwned<xcb_query_tree_reply_t> tree(
      xcb_query_tree_reply(Connection_, xcb_query_tree(Connection_, Root_), nullptr));
  if (!tree) return 0;
  const xcb_window_t* children = xcb_query_tree_children(tree.get());
  // Each child's WM_NAME is read up to 256 32-bit units, which is 1024 bytes, so a longer title is
  // cut short and never matches.
  for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
    const TOwned<xcb_get_property_reply_t> name(xcb_get_property_reply(
        Connection_,
        xcb_get_property(Connection_, 0, children[i], XCB_ATOM_WM_NAME, XCB_ATOM_ANY, 0, 256),
        nullptr));
    if (!name) continue;
    const std::string value(static_cast<const char*>(xcb_get_property_value(name.get())),
                            static_cast<std::size_t>(xcb_get_property_value_length(name.get())));
    if (value == title) return children[i];
  }
  return 0;
}

bool TXDisplayClient::RequestClose(std::uint32_t window) {
  if (!Connection_ || window == 0) return false;
  xcb_client_message_event_t message{};
  message.response_type = XCB_CLIENT_MESSAGE;
  // With format 32, the data is five 32-bit values: the protocol atom, then the timestamp.
  message.format = 32;
  message.window = window;
  message.type = Atom("WM_PROTOCOLS");
  message.data.data32[0] = Atom("WM_DELETE_WINDOW");
  message.data.data32[1] = XCB_CURRENT_TIME;
  // An empty event mask sends the message to the client that created the window; the checked send
  // lets xcb_request_check wait for the server's verdict.
  const xcb_void_cookie_t sent = xcb_send_event_checked(
      Connection_, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&message));
  const TOwned<xcb_generic_error_t> error(xcb_request_check(Connection_, sent));
  return !error;
}

void TXDisplayClient::WatchMaps() {
  if (!Connection_) return;
  const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
  xcb_change_window_attributes(Connection_, Root_, XCB_CW_EVENT_MASK, &mask);
  // Flushed so the subscription reaches the server before WaitForMap starts polling.
  xcb_flush(Connection_);
}

bool TXDisplayClient::WaitForMap(int timeoutMs) {
  if (!Connection_) return false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    while (const TOwned<xcb_generic_event_t> event{xcb_poll_for_event(Connection_)}) {
      // The top bit of response_type marks events sent with SendEvent, so it is masked off; every
      // event other than a map is dropped.
      if ((event->response_type & 0x7F) == XCB_MAP_NOTIFY) return true;
    }
    if (xcb_connection_has_error(Connection_)) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    // Sleeps until the socket is readable or the time left runs out; the next pass then drains
    // whatever arrived.
    pollfd readable{xcb_get_file_descriptor(Connection_), POLLIN, 0};
    ::poll(&readable, 1, static_cast<int>(left.count()));
  }
}

}  // namespace quillet::test
