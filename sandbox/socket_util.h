#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <string>

// Small socket routines the two event loops share (IPv4, non-blocking, close-on-exec).
namespace vorsa::sandbox {

// Raises the soft limit of open descriptors to the hard one.
void raiseFileLimit();

// A socket bound to address:port (0: a free port), listening when listenToo; throws
// std::runtime_error naming the address when it cannot.
int bindListener(const std::string& address, std::uint16_t port, bool listenToo);

std::uint16_t boundPort(int fd);

std::string addressText(const sockaddr_in& address);

// Accepts one pending connection (non-blocking, close-on-exec); -1 when none is left. Out of
// descriptors it refuses one with the spare descriptor instead, or a level-triggered
// listener would spin the loop until a descriptor is freed.
int acceptOne(int listenFd, int& spareFd, sockaddr_in& peer);

}  // namespace vorsa::sandbox
