#pragma once

#include "models/vellumix_file.h"
#include "platform/stored_text.h"
#include "utils/ordered_text_map.h"

#include <QByteArray>
#include <QList>

#include <functional>
#include <optional>

// The index's stored texts and the collections they hold. Pure functions of their inputs, meant for
// a worker thread: a large index is neither decoded on the UI thread nor held as a JSON tree, and entries
// and maps share the texts they have in common (paths, MIME types).
namespace FileIndexCodec {

// What one stored text gave: nothing when it was absent, empty or valid JSON of another kind (the
// collection stays as it is), an empty collection when it was damaged.
struct Decoded {
    std::optional<QList<VellumixFile>> files;
    std::optional<OrderedTextMap> localState;
    std::optional<OrderedTextMap> localHashState;
    std::optional<OrderedTextMap> cloudState;
    // A text did not decode: saving should replace it even when nothing changed.
    bool damaged = false;
};

Decoded decode(const std::optional<StoredText> &files, const std::optional<StoredText> &localState,
               const std::optional<StoredText> &localHashState,
               const std::optional<StoredText> &cloudState = std::nullopt);

// Compact JSON, byte for byte what serialising the stored form's JSON tree gives; handed to `put` an entry
// at a time, or whole.
void encodeFiles(const QList<VellumixFile> &files, const std::function<void(QByteArrayView)> &put);
void encodeMap(const OrderedTextMap &map, const std::function<void(QByteArrayView)> &put);
QByteArray encodeFiles(const QList<VellumixFile> &files);
QByteArray encodeMap(const OrderedTextMap &map);

} // namespace FileIndexCodec
