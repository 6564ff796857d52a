/*
 * Reads the usage numbers independently of one another, so one unreadable member falls back to its
 * default without affecting the rest.
 */
#include "models/vellumix_subscription.h"

#include "utils/json_text.h"

VellumixUsage VellumixUsage::fromJson(const boost::json::object &json)
{
    VellumixUsage usage;
    usage.usedBytes = JsonText::int64Of(json.if_contains("usedBytes")).value_or(0);
    usage.storageBytes = JsonText::int64Of(json.if_contains("storageBytes")).value_or(defaultStorageBytes);
    usage.fileCount = JsonText::int64Of(json.if_contains("fileCount")).value_or(0);
    return usage;
}
