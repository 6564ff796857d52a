#pragma once

#include "models/remote_cloud_file.h"

#include <QList>

#include <string_view>

// Reads the cloud listing answer ({"files": [...]}) in one pass without building a JSON tree of the whole:
// only one element at a time is held as a tree, and it becomes a cloud file at once. The result is what
// parsing the whole answer and converting each object of its last "files" array gives; a listing of tens
// of thousands of files would otherwise hold a tree several times its own size.
namespace CloudListingReader {

// Throws boost::system::system_error when the text is not JSON, and VellumixCloudException when it is
// JSON but not an object. Elements of "files" that are not objects are passed over; a "files" that is not
// an array lists nothing.
QList<RemoteCloudFile> read(std::string_view json);

} // namespace CloudListingReader
