#include "coders/IdCoderHeader.h"

#include <algorithm>
#include <vector>

#include "coders/IdCoderMIME.h"
#include "message/IdEMailAddress.h"
#include "platform/Format.h"
#include "platform/Locale.h"
#include "platform/Utf8.h"

namespace quillet {

namespace {

const TCharSet kWhiteSpace("\t\n\r ");
const TCharSet kAlwaysEncode = TCharSet::Range(0, 31) | TCharSet::Range(127, 255);
const TCharSet kQExtras("=?_");
// RFC 2047 section 2: an encoded word is at most 75 characters long, and a line that holds one
// at most 76.
constexpr size_t kMaxWordLength = 75;
constexpr size_t kMaxEncodedLine = 76;
// RFC 5322 section 2.1.1: lines should stay within 78 characters and must within 998.
constexpr size_t kFoldWidth = 78;
constexpr size_t kMaxLine = 998;
// The most an encoded word needs for one character: a 4-byte UTF-8 character in Q.
constexpr size_t kMaxUnitLength = 12;
const std::string kWordSeparator = "\r\n\t";
const std::string kFold = "\r\n ";

// A run of white space and the word after it: s[WsStart, WordStart) and s[WordStart, End).
struct TSegment {
  size_t WsStart, WordStart, End;
  bool Encode;
};

// A word a reader could take for an encoded word is encoded itself, so it reads back as typed.
bool NeedsEncoding(std::string_view word, const TCharSet& force) {
  return FirstOf(force, word) != 0 || word.find("=?") != std::string_view::npos;
}

std::vector<TSegment> Segments(std::string_view s, const TCharSet& whiteSpace,
                               const TCharSet& force) {
  std::vector<TSegment> segments;
  for (size_t i = 0; i < s.size();) {
    TSegment seg{i, i, i, false};
    while (i < s.size() && whiteSpace.Contains(s[i])) ++i;
    seg.WordStart = i;
    while (i < s.size() && !whiteSpace.Contains(s[i])) ++i;
    seg.End = i;
    seg.Encode = NeedsEncoding(s.substr(seg.WordStart, i - seg.WordStart), force);
    segments.push_back(seg);
  }
  return segments;
}

// The length of the UTF-8 character that starts at s[i]: what its lead byte announces, cut short
// where the continuation bytes end, so a malformed sequence never takes the next character along.
size_t Utf8CharLength(std::string_view s, size_t i) {
  const auto b = static_cast<unsigned char>(s[i]);
  size_t announced = 1;
  if (b >= 0xC0 && b <= 0xDF)
    announced = 2;
  else if (b >= 0xE0 && b <= 0xEF)
    announced = 3;
  else if (b >= 0xF0 && b <= 0xF7)
    announced = 4;
  size_t n = 1;
  while (n < announced && i + n < s.size() &&
         (static_cast<unsigned char>(s[i + n]) & 0xC0) == 0x80)
    ++n;
  return n;
}

// The span as encoded words joined by separator; the first word at most firstLimit characters
// long, the others kMaxWordLength. Every word holds at least one character.
void EmitEncodedWords(std::string_view span, char headerEncoding, const std::string& charset,
                      const TCharSet& qEscaped, std::string& out, size_t firstLimit = kMaxWordLength,
                      const std::string& separator = kWordSeparator) {
  const std::string opening = std::string("=?") + charset + "?" + headerEncoding + "?";
  const std::string closing = "?=";
  const size_t emptyWord = opening.size() + closing.size();
  size_t limit = std::min(firstLimit, kMaxWordLength);
  // RFC 2047 section 5: each encoded word must decode to whole characters, so UTF-8 words are
  // cut between characters only. Other charsets are cut between bytes or 3-byte groups.
  const bool utf8 = SameText(charset, "UTF-8");
  auto unitLength = [&](size_t i) { return utf8 ? Utf8CharLength(span, i) : 1; };
  size_t c = emptyWord;
  auto nextWord = [&] {
    out += closing + separator + opening;
    c = emptyWord;
    limit = kMaxWordLength;
  };
  auto append = [&](std::string_view piece) {
    if (c + piece.size() > limit && c > emptyWord) nextWord();
    out += piece;
    c += piece.size();
  };
  out += opening;
  if (headerEncoding == 'Q' || headerEncoding == 'q') {
    static const char kHex[] = "0123456789ABCDEF";
    std::string unit;
    for (size_t i = 0; i < span.size();) {
      unit.clear();
      for (const size_t end = i + unitLength(i); i < end; ++i) {
        const char ch = span[i];
        const auto b = static_cast<unsigned char>(ch);
        if (ch == ' ')
          unit += '_';
        else if (!qEscaped.Contains(ch))
          unit += ch;
        else
          unit += {'=', kHex[b >> 4], kHex[b & 15]};
      }
      append(unit);  // one piece: neither an escape nor a character is ever split
    }
  } else if (utf8) {
    // As many whole characters per word as whole 3-byte groups allow; its last group is padded.
    for (size_t start = 0; start < span.size();) {
      if (start > 0) nextWord();
      const size_t maxBytes = limit > emptyWord ? (limit - emptyWord) / 4 * 3 : 0;
      size_t end = start + unitLength(start);  // at least one character, whatever the charset name
      while (end < span.size() && end + unitLength(end) - start <= maxBytes) end += unitLength(end);
      out += TIdEncoder::EncodeTextWith<TIdEncoderMIME>(span.substr(start, end - start));
      start = end;
    }
  } else {
    // Whole 3-byte groups per word, so the span's Base64 is cut every four characters.
    const std::string base64 = TIdEncoder::EncodeTextWith<TIdEncoderMIME>(span);
    for (size_t i = 0; i < base64.size(); i += 4) append(std::string_view(base64).substr(i, 4));
  }
  out += closing;
}

// Shift_JIS to JIS X 0208, built from the rules of the two code sets.

// The full-width forms of the half-width katakana 0xA1 to 0xDF in their order (the compatibility
// mapping of JIS X 0201 to JIS X 0208), as Unicode code points.
constexpr char16_t kHalfWidthKanaAsFullWidth[] =
    u"。「」、・ヲァィゥェォャュョッー"
    u"アイウエオカキクケコサシスセソタチツテト"
    u"ナニヌネノハヒフヘホマミムメモヤユヨラリルレロワン゛゜";
static_assert(sizeof(kHalfWidthKanaAsFullWidth) / sizeof(char16_t) == 63 + 1);

// The JIS X 0208 code of a full-width katakana or of the punctuation above: katakana fill row 5
// in Unicode order from small a; the punctuation sits in row 1.
constexpr uint16_t JisOfFullWidth(char16_t u) {
  if (u >= u'ァ' && u <= u'ヶ') return static_cast<uint16_t>(0x2521 + (u - u'ァ'));
  switch (u) {
    case u'、':
      return 0x2122;
    case u'。':
      return 0x2123;
    case u'・':
      return 0x2126;
    case u'゛':
      return 0x212B;
    case u'゜':
      return 0x212C;
    case u'ー':
      return 0x213C;
    case u'「':
      return 0x2156;
    case u'」':
      return 0x2157;
  }
  return 0;
}

struct TKanaTables {
  uint16_t Full[63];
  uint16_t Voiced[63];  // 0 where the kana has no voiced form
};

constexpr TKanaTables MakeKanaTables() {
  TKanaTables t{};
  for (int i = 0; i < 63; ++i) {
    const char16_t u = kHalfWidthKanaAsFullWidth[i];
    t.Full[i] = JisOfFullWidth(u);
    // In row 5 the voiced kana of the ka, sa, ta and ha rows follow their plain ones; vu is apart.
    if ((u >= u'カ' && u <= u'ト' && u != u'ッ') || (u >= u'ハ' && u <= u'ホ'))
      t.Voiced[i] = static_cast<uint16_t>(JisOfFullWidth(u) + 1);
    else if (u == u'ウ')
      t.Voiced[i] = JisOfFullWidth(u'ヴ');
  }
  return t;
}

constexpr TKanaTables kKana = MakeKanaTables();
static_assert(kKana.Full[0xB6 - 0xA1] == 0x252B && kKana.Voiced[0xB6 - 0xA1] == 0x252C);
static_assert(kKana.Voiced[0xB3 - 0xA1] == 0x2574 && kKana.Voiced[0xB1 - 0xA1] == 0);

enum class TSjisKind : uint8_t { Drop, Kana, Lead, UserDefined };

struct TSjisTables {
  TSjisKind Kind[128];     // bytes 0x80 to 0xFF
  uint8_t TrailRow[256];   // 0 or 1, added to the lead byte's row base
  uint8_t TrailCell[256];  // 0 for a byte that is no trail byte
};

constexpr TSjisTables MakeSjisTables() {
  TSjisTables t{};
  for (int b = 0x80; b <= 0xFF; ++b) {
    TSjisKind k = TSjisKind::Drop;
    if (b >= 0xA1 && b <= 0xDF)
      k = TSjisKind::Kana;
    else if ((b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xEF))
      k = TSjisKind::Lead;
    else if (b >= 0xF0 && b <= 0xFC)
      k = TSjisKind::UserDefined;
    t.Kind[b - 0x80] = k;
  }
  for (int b = 0; b <= 0xFF; ++b) {
    if (b >= 0x40 && b <= 0x7E)
      t.TrailCell[b] = static_cast<uint8_t>(b - 0x1F);
    else if (b >= 0x80 && b <= 0x9E)
      t.TrailCell[b] = static_cast<uint8_t>(b - 0x20);
    else if (b >= 0x9F && b <= 0xFC) {
      t.TrailRow[b] = 1;
      t.TrailCell[b] = static_cast<uint8_t>(b - 0x7E);
    }
  }
  return t;
}

constexpr TSjisTables kSjis = MakeSjisTables();

// The triple for text of this kind: UTF-8 text, else the legacy charset of the locale's language
// (for text in a locale whose code set is neither UTF-8 nor ASCII), else ISO-8859-1.
void ChooseCharset(bool utf8, bool legacy, TTransfer& VTransferHeader, char& VHeaderEncoding,
                   std::string& VCharSet) {
  const TLocaleInfo& locale = StartupLocale();
  int primary = locale.PrimaryLanguage, sub = locale.SubLanguage;
  if (primary == 0) {
    primary = LANG_ENGLISH;
    sub = SUBLANG_DEFAULT;
  }
  VTransferHeader = TTransfer::bit8;
  VHeaderEncoding = 'B';
  if (utf8) {
    // UTF-8 text is labelled as what it is; CJK readers expect B words, the rest read Q best.
    VCharSet = "UTF-8";
    if (primary != LANG_CHINESE && primary != LANG_JAPANESE && primary != LANG_KOREAN)
      VHeaderEncoding = 'Q';
    return;
  }
  switch (legacy ? primary : 0) {
    case LANG_CHINESE:
      VCharSet = sub == SUBLANG_CHINESE_SIMPLIFIED ? "GB2312" : "Big5";
      break;
    case LANG_JAPANESE:
      VCharSet = "ISO-2022-JP";
      VTransferHeader = TTransfer::iso2022jp;
      break;
    case LANG_KOREAN:
      VCharSet = "EUC-KR";
      break;
    default:
      VCharSet = "ISO-8859-1";
      VHeaderEncoding = 'Q';
      break;
  }
}

}  // namespace

void ChooseDefaultCharset(TTransfer& VTransferHeader, char& VHeaderEncoding,
                          std::string& VCharSet) {
  const bool utf8 = IsUtf8CodeSet(StartupLocale().CodeSet);
  ChooseCharset(utf8, !utf8, VTransferHeader, VHeaderEncoding, VCharSet);
}

void ChooseCharsetFor(std::string_view text, TTransfer& VTransferHeader, char& VHeaderEncoding,
                      std::string& VCharSet) {
  if (IsAscii(text)) {
    ChooseDefaultCharset(VTransferHeader, VHeaderEncoding, VCharSet);
    return;
  }
  ChooseCharset(IsValidUtf8(text), !IsUtf8CodeSet(StartupLocale().CodeSet), VTransferHeader,
                VHeaderEncoding, VCharSet);
}

std::string EncodeHeaderText(const std::string& text, const TCharSet& specials, char headerEncoding,
                             TTransfer transfer, const std::string& charset) {
  const std::string s = transfer == TTransfer::iso2022jp ? ShiftJisToIso2022Jp(text) : text;
  if (headerEncoding == '8') return s;
  const TCharSet force = kAlwaysEncode | specials;
  const TCharSet qEscaped = force | kQExtras;
  const std::string_view sv(s);

  std::string out;
  constexpr size_t kNoSpan = std::string::npos;
  size_t spanStart = kNoSpan;
  for (const TSegment& seg : Segments(sv, kWhiteSpace, force)) {
    if (seg.Encode) {
      // Blanks between two encoded words go into the span; those before it stay outside.
      if (spanStart == kNoSpan) {
        out += sv.substr(seg.WsStart, seg.WordStart - seg.WsStart);
        spanStart = seg.WordStart;
      }
    } else {
      if (spanStart != kNoSpan) {
        EmitEncodedWords(sv.substr(spanStart, seg.WsStart - spanStart), headerEncoding, charset,
                         qEscaped, out);
        spanStart = kNoSpan;
      }
      out += sv.substr(seg.WsStart, seg.End - seg.WsStart);
    }
  }
  if (spanStart != kNoSpan)
    EmitEncodedWords(sv.substr(spanStart), headerEncoding, charset, qEscaped, out);
  return out;
}

TStringList EncodeUnstructuredHeader(const std::string& name, const std::string& text,
                                     char headerEncoding, TTransfer transfer,
                                     const std::string& charset) {
  TStringList lines;
  const std::string s = transfer == TTransfer::iso2022jp ? ShiftJisToIso2022Jp(text) : text;
  // Readers drop blanks at either end of a value; so does the writer, so that none is half kept.
  std::string_view sv(s);
  sv.remove_prefix(std::min(sv.find_first_not_of(" \t"), sv.size()));
  sv.remove_suffix(sv.size() - (sv.find_last_not_of(" \t") + 1));
  if (sv.empty()) return lines;
  const bool encoding = headerEncoding != '8';
  const TCharSet qEscaped = kAlwaysEncode | kQExtras;
  const size_t emptyWord = charset.size() + 7;  // "=?" charset "?" letter "?" and "?="
  const size_t minWord = emptyWord + kMaxUnitLength;
  // Only SP and TAB fold (RFC 5322 section 2.2.3); a CR or LF of the text is a byte to encode.
  std::vector<TSegment> segments = Segments(sv, TCharSet("\t "), kAlwaysEncode);
  std::string line = name + ":";
  const size_t head = line.size() + 1;  // the value starts after ": "
  for (TSegment& seg : segments) {
    // A word that no fold can bring within the line limit is encoded too. Decided for all
    // words first: two encoded words side by side must be one span, or the blanks between
    // them would be lost to a reader.
    const size_t length = seg.End - seg.WsStart + (seg.WsStart == 0 ? head : 0);
    seg.Encode = encoding && (seg.Encode || length > kMaxLine);
  }

  bool lineHasWords = false;            // the line holds an encoded word: 76 at most
  auto fold = [&] {
    lines.Add(line);
    line.clear();
    lineHasWords = false;
  };
  // Appends encoded text to line, folding between encoded words.
  auto emit = [&](std::string_view span, size_t firstLimit) {
    std::string words;
    EmitEncodedWords(span, headerEncoding, charset, qEscaped, words, firstLimit, kFold);
    for (size_t start = 0;;) {
      const size_t end = words.find("\r\n", start);
      line += words.substr(start, end - start);
      lineHasWords = true;
      if (end == std::string::npos) break;
      fold();
      start = end + 2;
    }
  };

  for (size_t k = 0; k < segments.size(); ++k) {
    const TSegment& seg = segments[k];
    const bool first = k == 0;
    std::string_view ws = sv.substr(seg.WsStart, seg.WordStart - seg.WsStart);
    std::string_view word = sv.substr(seg.WordStart, seg.End - seg.WordStart);
    if (!seg.Encode) {
      const size_t limit = lineHasWords ? kMaxEncodedLine : kFoldWidth;
      if (!first && line.size() + ws.size() + word.size() > limit) fold();  // before the blank
      if (first) line += ' ';
      line += ws;
      line += word;
      continue;
    }
    // The span: this word, the words after it that are encoded too, and the blanks between.
    size_t end = seg.End;
    while (k + 1 < segments.size() && segments[k + 1].Encode) end = segments[++k].End;
    // Blanks before it stay outside unless too many for a line of encoded words; then all go
    // in but the one to fold at.
    if ((first ? head : 0) + ws.size() + minWord > kMaxEncodedLine) ws = ws.substr(0, first ? 0 : 1);
    const size_t spanStart = seg.WsStart + ws.size();
    if (first)
      line += ' ';
    else if (line.size() + ws.size() + minWord > kMaxEncodedLine)
      fold();
    line += ws;
    const size_t used = line.size();
    emit(sv.substr(spanStart, end - spanStart), used < kMaxEncodedLine ? kMaxEncodedLine - used : 0);
  }
  lines.Add(line);
  return lines;
}

std::string EncodeAddress(const TIdEMailAddressItem& item, char headerEncoding, TTransfer transfer,
                          const std::string& charset) {
  const std::string& name = item.Name();
  if (name.empty()) return item.Address();
  const std::string namePart =
      FirstOf(kAlwaysEncode, name) != 0
          ? EncodeHeaderText(name, AddressSpecials, headerEncoding, transfer, charset)
          : QuoteString(name);
  return Format("%s <%s>", namePart, item.Address());
}

std::string EncodeAddressList(const TIdEMailAddressList& list, char headerEncoding,
                              TTransfer transfer, const std::string& charset) {
  std::string out;
  for (int i = 0; i < list.Count(); ++i) {
    if (i > 0) out += ", ";
    out += EncodeAddress(list.ItemAt(i), headerEncoding, transfer, charset);
  }
  return out;
}

std::string ShiftJisToIso2022Jp(const std::string& text) {
  static const std::string kToJis = "\x1B$B";
  static const std::string kToAscii = "\x1B(B";
  std::string out;
  bool twoByte = false;
  auto appendJis = [&](unsigned first, unsigned second) {
    if (!twoByte) out += kToJis;
    twoByte = true;
    out += static_cast<char>(first);
    out += static_cast<char>(second);
  };
  const size_t n = text.size();
  for (size_t i = 0; i < n; ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      if (twoByte) out += kToAscii;
      twoByte = false;
      out += static_cast<char>(b);
      continue;
    }
    const int next = i + 1 < n ? static_cast<unsigned char>(text[i + 1]) : -1;
    switch (kSjis.Kind[b - 0x80]) {
      case TSjisKind::Kana: {
        const size_t k = b - 0xA1;
        unsigned code = kKana.Full[k];
        if (next == 0xDE && kKana.Voiced[k] != 0) {
          code = kKana.Voiced[k];
          ++i;
        } else if (next == 0xDF && b >= 0xCA && b <= 0xCE) {
          code = kKana.Voiced[k] + 1u;  // the semi-voiced ha row follows the voiced one
          ++i;
        }
        appendJis(code >> 8, code & 0xFF);
        break;
      }
      case TSjisKind::Lead: {
        ++i;  // the trail byte is consumed whether it converts or not
        if (next < 0 || kSjis.TrailCell[next] == 0) break;
        const unsigned rowBase = b <= 0x9F ? 0x21 + 2 * (b - 0x81) : 0x5F + 2 * (b - 0xE0);
        appendJis(rowBase + kSjis.TrailRow[next], kSjis.TrailCell[next]);
        break;
      }
      case TSjisKind::UserDefined:
        ++i;
        break;
      case TSjisKind::Drop:
        break;
    }
  }
  if (twoByte) out += kToAscii;
  return out;
}

}  // namespace quillet
