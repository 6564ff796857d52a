/*
 * Builds a listing entry from JSON, trying several member names for most fields and filling in
 * defaults where no value can be read.
 */
#include "models/remote_cloud_file.h"

#include "utils/json_text_form.h"

RemoteCloudFile RemoteCloudFile::fromJson(const boost::json::object &json)
{
    using namespace JsonTextForm;
    RemoteCloudFile file;
    file.id = text(firstMember(json, {"id", "fileId", "cloudFileId"})).value_or(QString());
    file.relativePath = text(firstMember(json, {"relativePath", "path", "fileName", "name"}))
                            .value_or(QStringLiteral("Datei"))
                            .replace(u'\\', u'/');
    // The fallback depends on the conversion: a "sizeBytes" that is present but yields no integer
    // still lets "size" be read.
    auto size = integer(member(json, "sizeBytes"));
    if (!size)
        size = integer(member(json, "size"));
    file.sizeBytes = size.value_or(0);
    file.mimeType = text(member(json, "mimeType"));
    file.updatedAt = dateTime(firstMember(json, {"updatedAt", "uploadedAt", "createdAt"}));
    return file;
}
