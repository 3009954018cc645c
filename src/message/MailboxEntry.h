#pragma once
// Mailboxes as a person types them into a setting, read strictly: an address alone
// ("a@example.org"), or a display name and the address in angle brackets ("Alerts
// <a@example.org>", "\"Doe, John\" <j@example.org>"). Unlike the header-value parser of
// IdEMailAddress, which repairs what it can, this reader repairs, drops and guesses nothing: a
// text of any other form (a comment, a stray bracket, a blank inside the address) is no mailbox,
// so an address is used exactly as it was written or not at all. Linear in the text's length.

#include <string>
#include <string_view>
#include <vector>

#include "message/IdEMailAddress.h"

namespace quillet {

// The entries of a list separated by commas, each without the blanks and TABs around it; a comma
// inside a quoted name separates nothing. Blank entries are left out.
std::vector<std::string_view> SplitMailboxEntries(std::string_view list);

// Whether address is a plain address: a dot-atom local part, one "@", and a dot-atom domain or an
// address literal in square brackets. Atoms are the atext of RFC 5322 (AtomChars and "^") and any
// byte from 0x80 up (UTF-8 letters, RFC 6532); whether those bytes are UTF-8 is not checked here.
bool IsPlainAddress(std::string_view address);

// Reads one entry (blanks and TABs around it allowed) into item. False, with item left as it
// was, when the entry is neither a plain address nor an optional display name (words of atoms
// and dots, or one quoted string) followed by a plain address in angle brackets.
bool ReadMailboxEntry(std::string_view entry, TIdEMailAddressItem& item);

}  // namespace quillet
