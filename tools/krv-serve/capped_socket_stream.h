#ifndef KRV_TOOLS_KRV_SERVE_CAPPED_SOCKET_STREAM_H_
#define KRV_TOOLS_KRV_SERVE_CAPPED_SOCKET_STREAM_H_

#include <httplib.h>

#include <array>
#include <cstddef>
#include <ctime>

namespace krv::serve {

// One accepted connection as the HTTP library reads and writes it, with a
// cap on each request's head (request line and headers). The library reads
// a line and the whole set of header lines into memory however long they
// are, and checks its own limits only after; this stream is what it reads
// from, so a head that passes the cap is answered here (414 while still in
// the request line, 431 after) and the connection closes: the library never
// holds more than the cap of it.
//
// The head of a request ends, as the library reads it, at an empty line
// ("\r\n") after a line feed. Bytes after it (the body, or a pipelined next
// request) are not counted until BeginRequest.
//
// Borrows the socket, which its owner closes after it. Buffers one read of
// the socket at a time, for the life of the connection: no allocation per
// request. For one worker thread.
class CappedSocketStream final : public httplib::Stream {
 public:
  struct Timeouts {
    time_t readSeconds = 5;
    time_t readMicroseconds = 0;
    time_t writeSeconds = 5;
    time_t writeMicroseconds = 0;
  };

  CappedSocketStream(socket_t socket, size_t headLimit, Timeouts timeouts);

  // The next byte read starts a request's head.
  void BeginRequest();

  // True once a head passed the cap and was answered: the connection is
  // done with.
  bool refused() const { return refused_; }

  // True when bytes are read from the socket but not yet taken.
  bool buffered() const { return start_ < end_; }

  bool is_readable() const override;
  bool is_writable() const override;
  ssize_t read(char* ptr, size_t size) override;
  ssize_t write(const char* ptr, size_t size) override;
  void get_remote_ip_and_port(std::string& ip, int& port) const override;
  void get_local_ip_and_port(std::string& ip, int& port) const override;
  socket_t socket() const override { return socket_; }

 private:
  // Counts `length` bytes taken from the buffer at `data` against the cap;
  // answers the head and returns false when it passes it.
  bool CountHead(const char* data, size_t length);
  void Answer(int status, const char* reason, const char* message);
  bool Wait(short events, time_t seconds, time_t microseconds) const;

  socket_t socket_;
  size_t headLimit_;
  Timeouts timeouts_;
  bool inHead_ = true;
  bool inRequestLine_ = true;
  size_t headBytes_ = 0;
  // How much of the head's terminator "\n\r\n" the last bytes matched.
  int matched_ = 0;
  bool refused_ = false;
  std::array<char, 4096> buffer_{};
  size_t start_ = 0;
  size_t end_ = 0;
};

}  // namespace krv::serve

#endif  // KRV_TOOLS_KRV_SERVE_CAPPED_SOCKET_STREAM_H_
