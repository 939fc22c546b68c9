#pragma once

#include <QString>

// Creates `path` and every missing folder above it readable, writable and searchable by the
// user alone (0700): history and preferences must not be listed by other users on the
// machine, not even through a parent created along the way. Folders that already exist keep
// their permissions. True when `path` is a folder afterwards.
bool makePrivatePath(const QString& path);
