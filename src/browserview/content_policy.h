#pragma once
// What a top document's response says about the document's own origin, for a host whose engine
// tells a document only by its address (Windows): a server may serve a page sandboxed, with
// "Content-Security-Policy: sandbox", and such a document has an opaque origin whatever its
// address. The sandbox can only be set by that response header (a <meta> policy cannot set
// it), so the header is the whole story. The host that reads it is
// webview2/webview2_view_win.cpp (onResponse).

#include <string>
#include <string_view>

namespace browserview {

// True when one Content-Security-Policy header value (one or more policies, comma-separated)
// holds a sandbox directive without the allow-same-origin flag: the document's origin is then
// opaque, not the server's (with that flag it keeps its origin, as the engine on Linux reports
// it too). A Content-Security-Policy-Report-Only value sets nothing and is not asked.
bool policyMakesOriginOpaque(std::string_view headerValue);

// The address without its fragment: what a request for the document asked for, to compare the
// document's address with.
std::string_view withoutFragment(std::string_view address);

}  // namespace browserview
