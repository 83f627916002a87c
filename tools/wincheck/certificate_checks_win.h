#pragma once
// wincheck's checks of a server whose certificate the machine does not trust, served by
// wincheck itself over loopback HTTPS (tls_server_win.h): WinHTTP and the update's client
// refuse it, and a window of the program shows its own message in place of the page and trusts
// nothing of it.

#include "key_checks_win.h"

namespace wincheck {

// The WinHTTP checks run under Wine too (SKIP when Wine's TLS cannot serve); the window's
// needs the real browser runtime.
void checkUntrustedCertificate(const KeyCheckReport& report);

}  // namespace wincheck
