#include "platform/PlatPeer.h"

#include <sys/socket.h>
#include <unistd.h>

int PlatPeerIsSameUser(long long fd)
{
    if (fd < 0)
        return 0;
    struct ucred cred {};
    socklen_t len = sizeof(cred);
    if (getsockopt(static_cast<int>(fd), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof(cred))
        return 0;
    return cred.uid == geteuid() ? 1 : 0;
}
