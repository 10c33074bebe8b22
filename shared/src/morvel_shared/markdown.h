// Small pure helpers that turn text into Markdown syntax which reads back (CommonMark with the
// pipe-table extension) as what was meant: emphasis placement by the flanking rules, inline
// links and images, link destinations.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvel_shared::markdown {

// Half-open byte range [start, end).
struct ByteRange {
  size_t start = 0;
  size_t end = 0;
  bool operator==(const ByteRange&) const = default;
};

// White space, punctuation and symbols: the characters next to which a delimiter run still
// flanks. Letters, digits and control characters are not neutral.
bool is_flanking_neutral(char32_t c);

// The byte ranges of the text's units, each shifted by `offset`: one character, or a backslash
// with the ASCII punctuation character it escapes.
std::vector<ByteRange> units(std::string_view text, size_t offset = 0);

// The part of `text` that emphasis markers can wrap so that they open and close, given the
// characters directly before and after the run (none at the edge of the output). None when the
// text is empty or only white space, or when nothing is left to wrap.
std::optional<ByteRange> emphasis_span(std::string_view text, std::optional<char32_t> previous,
                                       std::optional<char32_t> next);

// The most text after an "&" that a character reference takes: a name of 32 letters or digits
// and its ";". Reading further cannot change the answer, so a text of many "&" costs no more
// than its length times this.
inline constexpr size_t kCharacterReferenceReach = 33;
// The longest host name of a bare link the writer follows as a reader would (a DNS name is at
// most 253 bytes): past it the writer keeps the reader from linking there, so that a paragraph of
// "www." after "www." costs time in its length, not its square.
inline constexpr size_t kMaxBareLinkHost = 255;
// The most closing square brackets dropped from an address's end, each costing a pass over it:
// an address written in brackets closes one or two. Past it the address is taken for none.
inline constexpr size_t kMaxPageLinkBrackets = 8;

// Whether the text that follows an "&" makes it a numeric or named character reference.
bool starts_character_reference(std::string_view after_ampersand);

// A bare URL that a GFM reader (the autolink extension) links where it stands: "http://",
// "https://", "ftp://" or "www." and what follows, as far as the reader takes it. Such a link's
// text is the written bytes themselves, a backslash included, so the writer puts none inside it.
struct BareLink {
  ByteRange link;
  // Where the reader stopped looking for the link's end before it dropped trailing punctuation:
  // the first blank or "<" after the start, or the end of the text.
  size_t scan_end = 0;
  // Where the address ends as the page shows it, at or before the link's end: it takes no ">",
  // no blank or punctuation past ASCII (a full stop of CJK text), and no closing bracket that
  // closes one opened before it.
  size_t page_end = 0;
  bool www = false;
};

// The bare link that the reader makes of `text` written as it stands, found at `at`: the "w" of
// "www." or the ":" of "://". `previous`: the character written before `text` (none at the start
// of the block); `more`: more text of the same block follows `text`. The link ends where the reader
// ends it: before trailing punctuation, an unmatched ")" or a character reference.
std::optional<BareLink> bare_link_at(std::string_view text, size_t at,
                                     std::optional<char32_t> previous, bool more);

// Where a reader tries for a bare link at `at` ("://", or "www." where it may start) but
// `bare_link_at` finds none: written with backslashes inside it might make one after all (a
// backslash ends a host name early), so the writer puts a backslash before the ":" or the "."
// instead, which keeps any reader from linking there.
bool tries_bare_link_at(std::string_view text, size_t at, std::optional<char32_t> previous);

// Whether the link's bytes read as themselves to a reader that links no bare URL, as a reader
// that takes the Markdown in to write it anew may: none of them can start markup there, an
// emphasis or strikethrough character only where it could open but never close.
bool bare_link_is_plain(const BareLink& link, std::string_view text);

// Whether the link written as it stands reads back as the same link: its bytes plain, nothing
// between its end and where the reader stopped scanning that could pair into emphasis or read as a
// character reference, and the reader's scan ended by a blank, not by markup (`markup_follows`:
// the "<" there opens some) nor by the end of `text` where `more` text of the block follows.
bool bare_link_reads_back(const BareLink& link, std::string_view text, bool more,
                          bool markup_follows);

// Whether "<address>" reads back as the link to the address as the page shows it, with it as
// its text: a scheme link without "&" (an autolink in angle brackets decodes character
// references).
bool angle_link_holds(const BareLink& link, std::string_view text);

// Whether `after`, written straight after an address that ends a text, carries the address on
// as the page shows it: it starts with what an address holds, and some of that is left once what
// a reader drops from a link's end is dropped ("s" or "dir" do, "." or ")," do not).
bool continues_address(std::string_view after);

// An address that holds a mail address a GFM reader links in plain text by itself: one with a
// scheme ("foo://user@example.com:8042/x") or of the form host:path
// ("git@github.com:project/x.git"). A link to the mail address would be a link to another
// address than the page shows.
struct EnclosingAddress {
  ByteRange range;  // as the page shows the address, ended as `BareLink::page_end` is
  bool scheme = false;
};

// Each such address of `text` in order, none overlapping. An address of a scheme the reader links
// itself (http, https, ftp) or after "www." is left out: its bare link holds the mail-like part.
std::vector<EnclosingAddress> addresses_around_mail(std::string_view text);

// `table`: the result stands inside a pipe-table cell, so pipes are escaped.
std::string link_destination(std::string_view destination, bool table);
// ` "title"` with the title escaped, or nothing when the title is empty.
std::string link_title(std::string_view title, bool table);
// `text` is expected to be escaped for Markdown already when escaping is wanted.
std::string link(std::string_view text, std::string_view destination,
                 std::optional<std::string_view> title, bool table);
std::string image(std::string_view alt_text, std::string_view destination, bool table);

}  // namespace morvel_shared::markdown
