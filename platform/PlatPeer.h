#pragma once
// Who is on the other end of a local (Unix-domain) socket.

// 1 when the peer of the connected local socket fd runs under the same
// effective user as this process; 0 otherwise or when it cannot be told.
int PlatPeerIsSameUser(long long fd);
