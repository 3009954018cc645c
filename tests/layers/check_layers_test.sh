#!/usr/bin/env bash
# The layer check against a small tree (fixture/src) that breaks the rule in every way it can be
# broken, beside includes that keep it: it must fail and name exactly the broken ones.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)

expected='The layers, bottom to top: platform < net < coders, message < smtp < app < ui, oauth. Against them:
src/extra: a folder in no layer; name its layer in check_layers.sh
src/message/Message.h:3: #  include <smtp/Session.h>: message may not include smtp, a layer above it
src/net/Socket.cpp:3: #include "app/Shell.h": net may not include app, a layer above it
src/net/Socket.cpp:5: #include "../ui/Window.h": net may not include ui, a layer above it'

actual=$(bash "$here/check_layers.sh" "$here/fixture/src" 2>&1)
status=$?
if ((status != 1)); then
  echo "check_layers.sh ended with status $status on the fixture, not 1" >&2
  exit 1
fi
if [[ $actual != "$expected" ]]; then
  echo "check_layers.sh on the fixture said something else than expected:" >&2
  diff <(echo "$expected") <(echo "$actual") >&2
  exit 1
fi
