#pragma once

namespace kar {
class Connection;
}

// In the office, a photo whose file this machine cannot read is shown from
// the copy stored on the server when there is one (see data/PhotoStore.h).
// Points picture loading at the photos of the server `connection` works on,
// with this user's cache; on the file (or when it is not connected) picture
// loading reads files only. Asking again for the same server keeps what is
// known and the photo connection.
void followOfficePhotos(const kar::Connection& connection);
