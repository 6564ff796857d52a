#include "services/vellumix_file_store.h"

VellumixFileStore::VellumixFileStore(QObject *parent) : QObject(parent) {}
