// Safe editing of a table, as visudo edits sudoers: a locked copy, every check
// before it is installed, and an atomic install that keeps owner and mode.
#ifndef TERVANAUTH_ADMIN_EDIT_H
#define TERVANAUTH_ADMIN_EDIT_H

#include <string>

#include "review/listing.h"

namespace tervanauth::admin
{

// Edits `table` (which may not exist yet) in $SUDO_EDITOR, $VISUAL, $EDITOR,
// editor or vi. Returns the exit status: 0 installed or unchanged, 1 not
// installed (the editor failed, the edit was abandoned, an interrupt), 2 the
// table cannot be edited (not a regular file, locked, unwritable directory).
int edit_table(const std::string &table, const Population &population = {});

} // namespace tervanauth::admin

#endif
