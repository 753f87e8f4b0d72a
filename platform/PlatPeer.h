#pragma once
// Who is on the other end of a local socket.

// 1 when the peer of the connected local socket fd runs under the same
// effective user as this process; 0 otherwise or when it cannot be told.
int PlatPeerIsSameUser(long long fd);

// The user id owning the peer's end of the connected TCP socket fd when
// the peer is on this host (loopback), as the kernel's socket table shows
// it (asked for that one socket through sock_diag; /proc/net/tcp and tcp6
// when that cannot be asked), as identd tells it. false when the peer is
// not found there or no process holds its socket any more (closed).
bool PlatTcpPeerUid(long long fd, unsigned *uid);

// This process's effective user id.
unsigned PlatGetEffectiveUid();
