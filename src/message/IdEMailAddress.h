#pragma once
// Mailboxes: a display name with an address, their text form, and lists of them parsed from
// header values.

#include <memory>
#include <string>
#include <vector>

#include "net/IdException.h"
#include "platform/CharSet.h"

namespace quillet {

class EIdEmailParseError : public EIdException {
 public:
  using EIdException::EIdException;
};

// Letters, digits and ! # $ % & ' * + - / = ? _ { } | ~ `.
inline constexpr TCharSet AtomChars = TCharSet::Range('a', 'z') | TCharSet::Range('A', 'Z') |
                                      TCharSet::Range('0', '9') | TCharSet("!#$%&'*+-/=?_{}|~`");
// AtomChars and the space.
inline constexpr TCharSet NameChars = AtomChars | TCharSet(" ");
// The backslash and the double quote.
inline constexpr TCharSet QuotedSpecials = TCharSet("\\\"");

// The text in double quotes, with a backslash before each character of QuotedSpecials in it.
std::string QuoteString(const std::string& text);

class TIdEMailAddressItem {
 public:
  TIdEMailAddressItem() = default;
  TIdEMailAddressItem(std::string address, std::string name = {})
      : address_(std::move(address)), name_(std::move(name)) {}

  const std::string& Address() const { return address_; }
  void SetAddress(std::string v) { address_ = std::move(v); }
  const std::string& Name() const { return name_; }
  void SetName(std::string v) { name_ = std::move(v); }

  // The address as written in a mailbox text: bracketed when there is a name, its local part
  // quoted when it needs to be.
  std::string AddressPart() const;
  // The mailbox text: the name (quoted when needed) and AddressPart.
  std::string Text() const;
  // Parses one mailbox text into Name and Address. Throws EIdEmailParseError "@ Outside address"
  // for an "@" after a bracketed address; Name and Address then keep what was read.
  void SetText(const std::string& value);

 private:
  std::string address_;
  std::string name_;
};

class TIdEMailAddressList {
 public:
  TIdEMailAddressList() = default;
  TIdEMailAddressList(const TIdEMailAddressList& other) { *this = other; }
  TIdEMailAddressList& operator=(const TIdEMailAddressList& other);

  int Count() const { return static_cast<int>(items_.size()); }
  // Appends a new empty item; the list owns it.
  TIdEMailAddressItem& AddItem();
  // 0-based; throws std::out_of_range outside 0..Count-1.
  TIdEMailAddressItem& ItemAt(int index);
  const TIdEMailAddressItem& ItemAt(int index) const;
  void Delete(int index);
  void Clear() { items_.clear(); }

  // Clears the list and appends one item per mailbox of the header value. Group names are
  // dropped, their mailboxes kept. Throws EIdEmailParseError as SetText does; the items parsed
  // before, the failing one included, stay in the list.
  void ParseAddresses(const std::string& value);

 private:
  // Adds an item for one mailbox text and drops it again when it reads as nothing.
  void AddMailbox(const std::string& text);

  std::vector<std::unique_ptr<TIdEMailAddressItem>> items_;
};

}  // namespace quillet
