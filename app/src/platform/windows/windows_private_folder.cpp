#include "platform/private_folder.h"

void PrivateFolder::keepToOwner(const QString &)
{
    // RoamingAppData inherits the profile's access list: the user, the system and administrators.
}
