/*
 * Carries messages over a descriptor as a fixed header, giving kind and length, followed by that
 * many bytes of text. The header travels as raw memory, so both ends must share its layout.
 */
#include "host/program/Channel.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "runtime/Posix.h"

namespace Host {
namespace {

struct Header {
  Channel::Kind kind;
  U32 size;
};

}  // namespace

Channel::~Channel() {
  if (fd_ >= 0) close(fd_);
}

void Channel::send(Kind kind, std::string_view text) {
  const Header header{kind, static_cast<U32>(text.size())};
  if (Runtime::writeAll(fd_, {reinterpret_cast<const char*>(&header), sizeof(header)})) {
    Runtime::writeAll(fd_, text);
  }
}

std::optional<Channel::Message> Channel::receive() {
  Header header;
  if (!read(&header, sizeof(header))) return std::nullopt;
  Message message{header.kind, std::string(header.size, '\0')};
  if (!read(message.text.data(), header.size)) return std::nullopt;
  return message;
}

bool Channel::waiting() const {
  pollfd ready{.fd = fd_, .events = POLLIN, .revents = 0};
  // A hang-up makes this nonzero too, so that `receive` gets called and reports the end.
  return poll(&ready, 1, 0) != 0;
}

bool Channel::read(void* data, size_t size) {
  // A read may return less than was asked, or be interrupted by a signal, so it repeats until
  // `size` bytes are in.
  for (size_t done = 0; done < size;) {
    const ssize_t got = ::read(fd_, static_cast<char*>(data) + done, size - done);
    if (got == 0 || (got < 0 && errno != EINTR)) return false;
    if (got > 0) done += got;
  }
  return true;
}

}  // namespace Host
