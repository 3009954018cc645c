#pragma once
// Header text for the wire: RFC 2047 encoded words for the words that need them, the default
// charset of the user's locale, Shift_JIS to ISO-2022-JP, and address headers with display names.

#include <string>
#include <string_view>

#include "platform/CharSet.h"
#include "platform/StringList.h"

namespace quillet {

class TIdEMailAddressItem;
class TIdEMailAddressList;

// Only iso2022jp changes behaviour: the text is converted from Shift_JIS first.
enum class TTransfer { bit7, bit8, iso2022jp };

// The thirteen special characters of RFC 822: " ( ) , . : ; < > @ [ \ ].
inline constexpr TCharSet AddressSpecials = TCharSet("\"(),.:;<>@[\\]");

// The transfer, header-encoding character and charset for the start-up locale: "UTF-8" with bit8
// for UTF-8 text (B for Chinese, Japanese and Korean, Q for the rest); for text in another code
// set, the legacy charset of the locale's language.
void ChooseDefaultCharset(TTransfer& VTransferHeader, char& VHeaderEncoding, std::string& VCharSet);

// The triple for one header text, by what its bytes are, so that no other bytes are ever labelled
// UTF-8: ChooseDefaultCharset's for ASCII text; for valid UTF-8, "UTF-8" with bit8 (B for Chinese,
// Japanese and Korean, Q for the rest); for any other bytes, the legacy charset of the locale's
// language where its code set is neither UTF-8 nor ASCII, else "ISO-8859-1" with Q.
void ChooseCharsetFor(std::string_view text, TTransfer& VTransferHeader, char& VHeaderEncoding,
                      std::string& VCharSet);

// The header value to store for text. Words holding a byte outside printable ASCII or of specials
// become encoded words of at most 75 characters, separated by CR LF TAB. headerEncoding "Q" or
// "q" selects Q, "8" no encoding at all, any other character B; it and charset are written into
// each word as given. With the charset "UTF-8" every word holds whole characters.
std::string EncodeHeaderText(const std::string& text, const TCharSet& specials, char headerEncoding,
                             TTransfer transfer, const std::string& charset);

// The lines of an unstructured header (Subject, Organization): "name: " and text, folded only
// before a blank or TAB of the text, so that unfolding gives the text back. Words are encoded as
// EncodeHeaderText decides, and so is a word that would look like an encoded word, one holding
// a CR or LF, and one that no fold brings within 998 octets. Lines hold at most 78 characters
// where the words allow, at most 76 when they hold an encoded word, never more than 998 (but
// with headerEncoding "8", where nothing is encoded). Blanks and TABs at either end of the text
// are dropped; a text of nothing else gives no line.
TStringList EncodeUnstructuredHeader(const std::string& name, const std::string& text,
                                     char headerEncoding, TTransfer transfer,
                                     const std::string& charset);

// "name <address>" with the name quoted or encoded; the bare address when there is no name.
std::string EncodeAddress(const TIdEMailAddressItem& item, char headerEncoding, TTransfer transfer,
                          const std::string& charset);
// The EncodeAddress results of all items, joined by ", ".
std::string EncodeAddressList(const TIdEMailAddressList& list, char headerEncoding,
                              TTransfer transfer, const std::string& charset);

// Bytes that cannot be converted (user-defined area, invalid pairs, lone lead bytes, 0x80,
// 0xA0, 0xFD to 0xFF) are dropped.
std::string ShiftJisToIso2022Jp(const std::string& text);

}  // namespace quillet
