// Proxy messages byte by byte, and tunnels through scripted proxies.
#include "net/proxy.h"

#include <gtest/gtest.h>

#include "loopback_peer.h"
#include "net/connection.h"
#include "net/net_errors.h"

namespace zor {
namespace {

using test::LoopbackPeer;
using namespace std::string_literals;

std::string ErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const EzorProxyError& e) {
    return e.what();
  }
  return "no error";
}

TEST(ProxyMessages, HttpConnect) {
  TzorProxySettings p;
  EXPECT_EQ(proxy::HttpConnectRequest(p, "example.com", 443),
            "CONNECT example.com:443 HTTP/1.1\r\nHost: example.com:443\r\n\r\n");
  p.Username = "Aladdin";
  p.Password = "open sesame";
  EXPECT_EQ(proxy::HttpConnectRequest(p, "::1", 8443),
            "CONNECT [::1]:8443 HTTP/1.1\r\nHost: [::1]:8443\r\n"
            "Proxy-Authorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==\r\n\r\n");
  EXPECT_EQ(proxy::HttpHeadEnd("HTTP/1.1 200 OK\r\n\r\nrest"), 19u);
  EXPECT_EQ(proxy::HttpHeadEnd("HTTP/1.1 200 OK\r\n"), 0u);
  EXPECT_NO_THROW(proxy::CheckHttpConnectAnswer("HTTP/1.0 200 Connection established\r\n\r\n"));
  EXPECT_EQ(ErrorOf([] { proxy::CheckHttpConnectAnswer("HTTP/1.1 407 Proxy Authentication Required\r\nX: y\r\n\r\n"); }),
            "HTTP proxy refused the tunnel: HTTP/1.1 407 Proxy Authentication Required");
  EXPECT_THROW(proxy::CheckHttpConnectAnswer("SSH-2.0-x\r\n\r\n"), EzorProxyError);
}

TEST(ProxyMessages, Socks4And4A) {
  EXPECT_EQ(proxy::Socks4Request(0x7F000001, 0x1F90, "bob"), "\x04\x01\x1F\x90\x7F\x00\x00\x01" "bob\0"s);
  EXPECT_EQ(proxy::Socks4ARequest("example.com", 80, ""), "\x04\x01\x00\x50\x00\x00\x00\x01\0example.com\0"s);
  EXPECT_NO_THROW(proxy::CheckSocks4Reply("\x00\x5A\x00\x00\x00\x00\x00\x00"s));
  EXPECT_EQ(ErrorOf([] { proxy::CheckSocks4Reply("\x00\x5B\x00\x00\x00\x00\x00\x00"s); }),
            "SOCKS 4 proxy rejected the request (91: rejected or failed)");
  EXPECT_THROW(proxy::CheckSocks4Reply("\x05\x5A\x00\x00\x00\x00\x00\x00"s), EzorProxyError);
}

TEST(ProxyMessages, Socks5) {
  EXPECT_EQ(proxy::Socks5Greeting(false), "\x05\x01\x00"s);
  EXPECT_EQ(proxy::Socks5Greeting(true), "\x05\x01\x02"s);
  EXPECT_EQ(proxy::CheckSocks5MethodReply("\x05\x00"s, false), 0);
  EXPECT_EQ(ErrorOf([] { proxy::CheckSocks5MethodReply("\x05\xFF"s, true); }),
            "SOCKS 5 proxy accepts none of the offered authentication methods");
  EXPECT_THROW(proxy::CheckSocks5MethodReply("\x05\x02"s, false), EzorProxyError);  // not offered
  // RFC 1929: version 1, lengths before user name and password.
  EXPECT_EQ(proxy::Socks5PasswordRequest("user", "pw"), "\x01\x04user\x02pw"s);
  EXPECT_THROW(proxy::Socks5PasswordRequest(std::string(256, 'u'), "pw"), EzorProxyError);
  EXPECT_EQ(ErrorOf([] { proxy::CheckSocks5PasswordReply("\x01\x01"s); }),
            "SOCKS 5 proxy rejected the user name or password (status 1)");
  EXPECT_EQ(proxy::Socks5ConnectRequest("10.0.0.2", 443), "\x05\x01\x00\x01\x0A\x00\x00\x02\x01\xBB"s);
  EXPECT_EQ(proxy::Socks5ConnectRequest("::1", 80), "\x05\x01\x00\x04"s + std::string(15, '\0') + "\x01\x00\x50"s);
  EXPECT_EQ(proxy::Socks5ConnectRequest("a.b", 80), "\x05\x01\x00\x03\x03" "a.b\x00\x50"s);
  EXPECT_EQ(proxy::Socks5ReplySize("\x05\x00\x00\x01\x7F"s), 10u);
  EXPECT_EQ(proxy::Socks5ReplySize("\x05\x00\x00\x03\x05"s), 12u);
  EXPECT_EQ(proxy::Socks5ReplySize("\x05\x00\x00\x04\x00"s), 22u);
  EXPECT_THROW(proxy::Socks5ReplySize("\x05\x00\x00\x09\x00"s), EzorProxyError);
  EXPECT_EQ(ErrorOf([] { proxy::CheckSocks5Reply("\x05\x05\x00\x01"s); }),
            "SOCKS 5 proxy could not connect (5: connection refused)");
  EXPECT_EQ(ErrorOf([] { proxy::CheckSocks5Reply("\x05\x42\x00\x01"s); }),
            "SOCKS 5 proxy could not connect (66: unknown error)");
}

TzorConnection& ThroughProxy(TzorConnection& c, TwsProxy kind, uint16_t proxy_port, const std::string& user = "") {
  c.Options().Host = "target.example";
  c.Options().Port = 8080;
  c.Options().ConnectTimeout = 10000;
  c.Options().ReadTimeout = 10000;
  TzorProxySettings p;
  p.Enabled = true;
  p.ProxyType = kind;
  p.Host = "127.0.0.1";
  p.Port = proxy_port;
  p.Username = user;
  p.Password = "pw";
  c.SetProxy(p);
  return c;
}

TEST(ProxyTunnel, Socks5WithPasswordThenData) {
  std::string seen;
  LoopbackPeer proxy([&](LoopbackPeer::Socket& s) {
    seen = LoopbackPeer::ReadExactly(s, 3);
    LoopbackPeer::WriteAll(s, "\x05\x02"s);
    seen += LoopbackPeer::ReadExactly(s, 1 + 1 + 5 + 1 + 2);
    LoopbackPeer::WriteAll(s, "\x01\x00"s);
    seen += LoopbackPeer::ReadExactly(s, 5 + 14 + 2);
    // Domain-name bound address, then the first tunnelled bytes in the same segment.
    LoopbackPeer::WriteAll(s, "\x05\x00\x00\x03\x02pp\x00\x01hello"s);
    LoopbackPeer::ReadExactly(s, 1);
  });
  TzorConnection c;
  ThroughProxy(c, pxySocks5, proxy.Port(), "alice").Connect();
  EXPECT_EQ(seen, "\x05\x01\x02\x01\x05" "alice\x02pw\x05\x01\x00\x03\x0Etarget.example\x1F\x90"s);
  EXPECT_EQ(c.ReadBytes(5), "hello");  // nothing of the stream was swallowed
  c.Write("x");
}

TEST(ProxyTunnel, Socks4AAndFailuresNameTheAnswer) {
  std::string seen;
  LoopbackPeer proxy([&](LoopbackPeer::Socket& s) {
    seen = LoopbackPeer::ReadExactly(s, 8 + 4 + 15);
    LoopbackPeer::WriteAll(s, "\x00\x5A\x00\x00\x00\x00\x00\x00"s);
    LoopbackPeer::ReadExactly(s, 1);
  });
  TzorConnection c;
  ThroughProxy(c, pxySocks4A, proxy.Port(), "bob").Connect();
  EXPECT_EQ(seen, "\x04\x01\x1F\x90\x00\x00\x00\x01" "bob\0target.example\0"s);
  c.Write("x");

  LoopbackPeer refusing([](LoopbackPeer::Socket& s) {
    LoopbackPeer::ReadExactly(s, 8 + 1);
    LoopbackPeer::WriteAll(s, "\x00\x5B\x00\x00\x00\x00\x00\x00"s);
  });
  TzorConnection d;
  ThroughProxy(d, pxySocks4, refusing.Port()).Options().Host = "127.0.0.1";
  EXPECT_EQ(ErrorOf([&] { d.Connect(); }), "SOCKS 4 proxy rejected the request (91: rejected or failed)");
  EXPECT_FALSE(d.Connected());

  LoopbackPeer http([](LoopbackPeer::Socket& s) {
    LoopbackPeer::ReadExactly(s, 10);
    LoopbackPeer::WriteAll(s, "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n");
  });
  TzorConnection e;
  ThroughProxy(e, pxyHTTP, http.Port());
  EXPECT_EQ(ErrorOf([&] { e.Connect(); }), "HTTP proxy refused the tunnel: HTTP/1.1 403 Forbidden");

  LoopbackPeer silent([](LoopbackPeer::Socket& s) { LoopbackPeer::ReadExactly(s, 3); });
  TzorConnection f;
  ThroughProxy(f, pxySocks5, silent.Port());
  EXPECT_EQ(ErrorOf([&] { f.Connect(); }), "SOCKS 5 proxy closed the connection");
}

}  // namespace
}  // namespace zor
