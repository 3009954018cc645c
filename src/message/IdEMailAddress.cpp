/*
 * Parses mailbox texts, writes them back, and splits header values into lists of mailboxes.
 * SetText walks the text as a small state machine. At each step the state (in a comment, in
 * quotes, after the @ of a bracketed or bare address, in an address, or at the start) picks the
 * characters to look for. The text before the match goes to the name or the address, and the
 * consumed prefix is cut off. ParseAddresses splits a list at commas outside quotes and comments.
 * It copies quotes, comments and escapes into each piece unchanged, so SetText parses them later.
 */
#include "message/IdEMailAddress.h"

#include "platform/Format.h"
#include "platform/StringList.h"

namespace quillet {

namespace {

const TCharSet kBlanks(" \t");

// What the mailbox scanner looks for next, by its state.
const TCharSet kMailboxStart("(\"< @\t");
const TCharSet kInComment("()\\");
const TCharSet kInQuote("\"\\");
const TCharSet kAfterAtBracketed(".>(");
const TCharSet kAfterAt(".( ");
const TCharSet kInAddress("\"(@>");
// What the list scanner looks for outside quotes and comments.
const TCharSet kListSeparators(":;(\", \t");

// The text up to position p (1-based) is consumed.
void CutAfter(std::string& s, size_t p) { s.erase(0, std::min(p, s.size())); }

}  // namespace

// Example: say "hi" becomes "say \"hi\"", with the inner quotes escaped.
std::string QuoteString(const std::string& text) {
  std::string q = "\"";
  for (const char c : text) {
    if (QuotedSpecials.Contains(c)) q += '\\';
    q += c;
  }
  return q + "\"";
}

std::string TIdEMailAddressItem::AddressPart() const {
  if (address_.empty()) return name_.empty() ? std::string() : "<>";
  // The last @ splits the address, so the domain keeps the @ and an address without @ is all local
  // part.
  const size_t at = address_.rfind('@');
  const std::string local = at == std::string::npos ? address_ : address_.substr(0, at);
  const std::string domain = at == std::string::npos ? std::string() : address_.substr(at);
  const size_t p = FirstNotOf(AtomChars, local);
  // Only the first character outside the atom is examined: a dot there means a dotted atom.
  if (p == 0 || local[p - 1] == '.')
    return name_.empty() ? local + domain : "<" + local + domain + ">";
  return "<" + QuoteString(local) + domain + ">";
}

std::string TIdEMailAddressItem::Text() const {
  // A name equal to the upper-cased address counts as no name. A name made only of NameChars is
  // written bare, as in John Smith <js@x>; a comma, as in "Smith, John", makes it quoted.
  if (name_.empty() || name_ == UpperCase(address_)) return AddressPart();
  if (FirstNotOf(NameChars, name_) == 0) return name_ + " " + AddressPart();
  return QuoteString(name_) + " " + AddressPart();
}

void TIdEMailAddressItem::SetText(const std::string& value) {
  name_.clear();
  address_.clear();
  std::string s = Trim(value);
  if (s.empty()) return;
  // Text with none of ( " < @ blank or tab is the whole address, e.g. "postmaster".
  if (FirstOf(kMailboxStart, s) == 0) {
    address_ = s;
    return;
  }
  bool inAddress = false, bracketed = false, inQuote = false, seenAt = false;
  bool quoteHadEscape = false;
  int depth = 0;
  for (;;) {
    // Example, "John Smith <js@x>": the blanks add "John " and "Smith " to the name, and '<' trims
    // it and enters the address. Then '@' adds "js@", and '>' (searched in kAfterAtBracketed) adds
    // "x".
    const TCharSet& searched = depth > 0             ? kInComment
                               : inQuote             ? kInQuote
                               : seenAt && bracketed ? kAfterAtBracketed
                               : seenAt              ? kAfterAt
                               : inAddress           ? kInAddress
                                                     : kMailboxStart;
    const size_t p = FirstOf(searched, s);
    // Nothing of the set is left; what remains of s is handled after the loop.
    if (p == 0) break;
    const char c = s[p - 1];
    const std::string before = s.substr(0, p - 1);
    const std::string through = s.substr(0, p);
    switch (c) {
      case ' ':
      case '\t':
        if (p == 1) {
          CutAfter(s, 1);
          break;
        }
        // After the @ of a bare address a blank ends a domain piece; before any address, each word
        // and its blank join the name.
        if (seenAt)
          address_ += Trim(before);
        else
          name_ += through;
        CutAfter(s, p);
        break;
      case '"':
        if (inQuote) {
          // Blanks at the ends of a quoted string are dropped, but not those beside an escaped
          // character, which the text before this point already holds.
          (bracketed ? address_ : name_) += quoteHadEscape ? TrimRight(before) : Trim(before);
          inQuote = false;
          CutAfter(s, p);
        } else {
          // Text glued to the opening quote goes where the quoted text will go.
          if (p > 1) (bracketed ? address_ : name_) += before;
          inQuote = true;
          quoteHadEscape = false;
          CutAfter(s, p);
        }
        break;
      case '(':
        ++depth;
        if (p == 1) {
          CutAfter(s, 1);
          break;
        }
        // Inside a comment only parentheses and backslashes are searched, so nested ones just
        // change depth and the commented text is never kept.
        if (inAddress)
          address_ += Trim(before);
        else if (depth == 1)
          name_ += before;
        CutAfter(s, p);
        break;
      case ')':
        --depth;
        CutAfter(s, p);  // the comment is discarded
        break;
      case '.':
        if (bracketed) {
          address_ += TrimCharSet(kBlanks, Trim(before)) + ".";
          CutAfter(s, p);
          s = TrimLeft(s);
        } else {
          address_ += through;
          CutAfter(s, p);
        }
        break;
      case '<':
        if (p > 1) name_ += before;
        name_ = TrimCharSet(kBlanks, Trim(name_));
        bracketed = true;
        inAddress = true;
        CutAfter(s, p);
        break;
      case '>':
        // Resetting seenAt returns the scan to kMailboxStart; a later @ then reaches the throw
        // below.
        inAddress = false;
        seenAt = false;
        address_ += TrimCharSet(kBlanks, Trim(before));
        CutAfter(s, p);
        break;
      case '@':
        seenAt = true;
        if (!inAddress) {
          if (bracketed) throw EIdEmailParseError("@ Outside address");
          inAddress = true;
        }
        address_ += through;
        CutAfter(s, p);
        break;
      case '\\':
        // Backslashes are searched only in quotes and comments; in a comment both characters are
        // simply discarded.
        if (inQuote) {
          (inAddress ? address_ : name_) += before + s.substr(p, 1);
          quoteHadEscape = true;
        }
        CutAfter(s, p + 1);  // the backslash and the character it escapes
        break;
    }
  }
  // A bare address runs to the end of the text, so the rest of s is its last piece.
  if (inAddress && !bracketed) address_ += TrimCharSet(kBlanks, Trim(s));
}

TIdEMailAddressList& TIdEMailAddressList::operator=(const TIdEMailAddressList& other) {
  if (this == &other) return *this;
  // The copies are built apart and moved in at the end, so if copying throws, this list keeps its
  // old items.
  std::vector<std::unique_ptr<TIdEMailAddressItem>> copy;
  copy.reserve(other.items_.size());
  for (const auto& item : other.items_)
    copy.push_back(std::make_unique<TIdEMailAddressItem>(*item));
  items_ = std::move(copy);
  return *this;
}

TIdEMailAddressItem& TIdEMailAddressList::AddItem() {
  items_.push_back(std::make_unique<TIdEMailAddressItem>());
  return *items_.back();
}

TIdEMailAddressItem& TIdEMailAddressList::ItemAt(int index) {
  CheckListIndex(index, Count() - 1);
  return *items_[static_cast<size_t>(index)];
}

const TIdEMailAddressItem& TIdEMailAddressList::ItemAt(int index) const {
  // Delegates to the non-const version, which checks the index and changes nothing.
  return const_cast<TIdEMailAddressList*>(this)->ItemAt(index);
}

void TIdEMailAddressList::Delete(int index) {
  ItemAt(index);  // checks the index
  items_.erase(items_.begin() + index);
}

void TIdEMailAddressList::AddMailbox(const std::string& text) {
  TIdEMailAddressItem& item = AddItem();
  item.SetText(text);
  const std::string written = Trim(item.Text());
  // An item that writes as nothing, such as the blank between two commas or "<>", is removed
  // again.
  if (written.empty() || written == "<>") Delete(Count() - 1);
}

void TIdEMailAddressList::ParseAddresses(const std::string& value) {
  Clear();
  if (Trim(value).empty()) return;
  if (FirstOf(kListSeparators, value) == 0) {
    // A value without separators, quotes or comments is one mailbox, added without AddMailbox's
    // empty check.
    AddItem().SetText(TrimLeft(value));
    return;
  }
  std::string s = value;
  std::string mailbox;
  bool inQuote = false;
  int depth = 0;
  for (;;) {
    // Quotes and comments hide commas, colons and semicolons; inside them only the closing
    // character and backslashes are searched.
    const TCharSet& searched = depth > 0 ? kInComment : inQuote ? kInQuote : kListSeparators;
    const size_t p = FirstOf(searched, s);
    if (p == 0) break;
    const std::string before = s.substr(0, p - 1);
    const std::string through = s.substr(0, p);
    // Example, "Team: a@x, b@y;": ':' drops "Team", ',' adds a@x, and ';' adds b@y, giving two
    // items.
    switch (s[p - 1]) {
      case ' ':
      case '\t':
        mailbox += through;
        CutAfter(s, p);
        break;
      case '"':
        mailbox += through;
        CutAfter(s, p);
        inQuote = !inQuote;
        break;
      case '(':
        ++depth;
        mailbox += through;
        CutAfter(s, p);
        break;
      case ')':
        --depth;
        mailbox += through;
        CutAfter(s, p);
        break;
      case ',':
        mailbox += before;
        AddMailbox(mailbox);
        mailbox.clear();
        CutAfter(s, p);
        break;
      case ':':
        mailbox.clear();  // a group name is not a mailbox
        CutAfter(s, p);
        break;
      case ';':
        // ';' ends a group; its last mailbox is added directly, without the empty check.
        mailbox += before;
        if (!Trim(mailbox).empty()) {
          AddItem().SetText(TrimLeft(mailbox));
          mailbox.clear();
        }
        CutAfter(s, p);
        break;
      case '\\':
        // The escaped character is copied with its backslash, so an escaped quote or parenthesis
        // neither ends nor opens a quote or comment.
        mailbox += s.substr(0, p + 1);
        CutAfter(s, p + 1);
        break;
    }
  }
  // The text after the last separator is the final mailbox.
  if (!Trim(mailbox).empty() || !Trim(s).empty()) AddMailbox(TrimLeft(mailbox + s));
}

}  // namespace quillet
