#pragma once
// The TCP client that puts a message onto its connection as RFC 822 / MIME text.

#include "net/IdTCPClient.h"

namespace quillet {

class TIdMessageClient : public TIdTCPClient {};

}  // namespace quillet
