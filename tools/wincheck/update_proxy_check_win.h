#pragma once
// wincheck's checks of the update's WinHTTP client with what the real system adds: a proxy on
// loopback that asks for the credentials of its address, and a gzip response with its
// Content-Length, which WinHTTP undoes where it can.

#include "key_checks_win.h"

namespace wincheck {

void checkUpdateProxyAndGzip(const KeyCheckReport& report);

}  // namespace wincheck
