/*
 * Runs TcpListener and TcpStream against real Winsock sockets on the loopback address. Binding to
 * port 0 lets the system choose a port, which local_port then reports to the connecting side, so
 * no port number is fixed in the tests. Errors come back through a std::error_code, checked after
 * a call before its result is relied on. Raw Winsock calls appear where a test needs a socket
 * state or an owner that the wrappers do not give.
 */
#include <gtest/gtest.h>

#include <thread>

#include "platform/loopback.h"
#include "support.h"

namespace {

using platform::TcpListener;
using platform::TcpStream;

TEST(WindowsLoopback, ConnectsSendsAndReadsTheEnd) {
  std::error_code error;
  TcpListener listener = TcpListener::bind_loopback(0, error);
  ASSERT_FALSE(error) << error.message();
  const std::uint16_t port = listener.local_port(error);
  ASSERT_FALSE(error);
  ASSERT_NE(port, 0);

  std::thread client([port] {
    std::error_code client_error;
    TcpStream stream = TcpStream::connect_loopback(port, client_error);
    ASSERT_FALSE(client_error);
    EXPECT_EQ(stream.write_some("show", 4, client_error), 4u);
  });
  TcpStream connection = listener.accept(error);
  ASSERT_FALSE(error);
  std::string got;
  // The stream in the client thread is destroyed when the lambda returns, which ends the
  // connection. The loop therefore gets the 4 bytes, in one read or several, then a 0 with no
  // error.
  char buffer[16];
  while (std::size_t n = connection.read_some(buffer, sizeof buffer, error)) got.append(buffer, n);
  client.join();
  EXPECT_FALSE(error);
  EXPECT_EQ(got, "show");
}

TEST(WindowsLoopback, AQuietPeerMakesTheReadTimeOut) {
  std::error_code error;
  TcpListener listener = TcpListener::bind_loopback(0, error);
  ASSERT_FALSE(error);
  // One thread is enough here: the system completes the connection from the listen backlog, before
  // accept is called.
  TcpStream client = TcpStream::connect_loopback(listener.local_port(error), error);
  ASSERT_FALSE(error);
  TcpStream server = listener.accept(error);
  ASSERT_FALSE(error);
  // The client stays open and silent, so without this limit the read would block forever. A result
  // of 0 also marks an orderly end, so only the error tells the two apart.
  ASSERT_FALSE(server.set_receive_timeout(std::chrono::milliseconds(200)));
  char buffer[4];
  EXPECT_EQ(server.read_some(buffer, sizeof buffer, error), 0u);
  EXPECT_EQ(error, std::errc::timed_out) << error.message();
}

TEST(WindowsLoopback, NoListenerIsConnectionRefused) {
  // A port bound for the whole test and never listening: unlike one freed
  // again, no other program can take it and answer meanwhile.
  WSADATA data{};
  ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
  const SOCKET bound = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  ASSERT_NE(bound, INVALID_SOCKET);
  sockaddr_in address{};
  // sin_port stays 0 for bind to choose a port; getsockname then writes the chosen one back in
  // network byte order, hence ntohs below.
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int length = sizeof address;
  ASSERT_EQ(::bind(bound, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::getsockname(bound, reinterpret_cast<sockaddr*>(&address), &length), 0);

  std::error_code error;
  TcpStream stream = TcpStream::connect_loopback(ntohs(address.sin_port), error);
  EXPECT_FALSE(stream.is_open());
  EXPECT_EQ(error, std::errc::connection_refused) << error.message();
  ::closesocket(bound);
  WSACleanup();
}

TEST(WindowsLoopback, APortInUseCannotBeBoundAgain) {
  std::error_code error;
  TcpListener first = TcpListener::bind_loopback(0, error);
  ASSERT_FALSE(error);
  TcpListener second = TcpListener::bind_loopback(first.local_port(error), error);
  EXPECT_FALSE(second.is_open());
  EXPECT_TRUE(error);
}

TEST(WindowsLoopback, SocketsAreNotInheritable) {
  std::error_code error;
  TcpListener listener = TcpListener::bind_loopback(0, error);
  TcpStream client = TcpStream::connect_loopback(listener.local_port(error), error);
  TcpStream server = listener.accept(error);
  ASSERT_FALSE(error);
  // An inheritable socket could be kept open by a child process after its owner here had closed
  // it.
  for (HANDLE handle : {platform_test::handle_of(listener), platform_test::handle_of(client),
                        platform_test::handle_of(server)}) {
    DWORD flags = 0;
    ASSERT_TRUE(GetHandleInformation(handle, &flags));
    EXPECT_EQ(flags & HANDLE_FLAG_INHERIT, 0u);
  }
}

}  // namespace

namespace {

// An event loop takes the listening socket over: it goes on listening, and
// the listener no longer owns it.
TEST(WindowsLoopback, AReleasedListenerGoesOnListeningForItsNewOwner) {
  std::error_code error;
  TcpListener listener = TcpListener::bind_loopback(0, error);
  ASSERT_FALSE(error);
  // Read before release, since afterwards the listener has no socket to ask.
  const std::uint16_t port = listener.local_port(error);
  const std::intptr_t handle = listener.native_handle();
  ASSERT_NE(handle, -1);
  const std::intptr_t released = listener.release();
  EXPECT_EQ(released, handle);
  EXPECT_EQ(listener.native_handle(), -1);
  EXPECT_FALSE(listener.is_open());
  EXPECT_EQ(listener.release(), -1);
  // Closing after release must leave the handed-over socket alone; the connection below succeeds
  // only if it still listens.
  listener.close();

  TcpStream client = TcpStream::connect_loopback(port, error);
  ASSERT_FALSE(error) << error.message();
  const SOCKET accepted = ::accept(static_cast<SOCKET>(released), nullptr, nullptr);
  EXPECT_NE(accepted, INVALID_SOCKET);
  if (accepted != INVALID_SOCKET) ::closesocket(accepted);
  ::closesocket(static_cast<SOCKET>(released));
}

}  // namespace
