#pragma once
// The one place where an error that ended a step of a session becomes its delivery status:
// what kind of failure, at which step, with which reply and text. Nothing here decides what to
// do about it.

#include <exception>

#include "smtp/DeliveryStatus.h"

namespace quillet {

class TIdSMTP;

// The record of error, raised while client was at its Step: a refused reply with its code,
// enhanced status and text (for good when 5xx); a socket error with its numbered text; a time-out,
// a TLS failure, a reply that broke the protocol, a setting the server cannot meet, a stop; and a
// failure without a message of its own (the server closed the connection, a line too long, out
// of memory) in plain words, PlainWords set.
TDeliveryStatus FailureStatus(const std::exception_ptr& error, const TIdSMTP& client);

}  // namespace quillet
