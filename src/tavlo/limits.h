// Every bound the library keeps against hostile input, in one place so they can be read and
// tuned together. Each value says why it is what it is.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tavlo::limits {

// (Each reading subsystem adds its bounds here.)

// PDF object syntax and stream filters.
// Recursive nesting of arrays/dictionaries/wrappers: real files stay under 100; 256 fits any stack.
inline constexpr size_t kMaxObjectNesting = 256;
// Bytes one stream's filters may produce over all stages and deflate retries: stops bombs.
inline constexpr size_t kMaxStreamOutput = size_t{256} << 20;

// Cross-reference reader and document loader.
// Sections read along a /Prev chain: real files have a few dozen updates; stops quadratic chains.
inline constexpr size_t kMaxXrefSections = 1024;
// Bytes of one field of a cross-reference stream entry (/W): 8 hold any offset or number, and a
// wider field is read for its low 64 bits; a width past this is damage, under which the section
// would read as nothing at all.
inline constexpr uint64_t kMaxXrefFieldWidth = 32;
// Entries of a stream's /Filter or /DecodeParms given by reference that the loader copies into
// the stream: real chains hold one to three filters and a handful of parameters; one object named
// by every stream of a file cannot multiply its size by their number.
inline constexpr size_t kMaxFilterEntriesCopied = 64;
// --- Character maps of fonts (ToUnicode, TrueType cmap, CMaps) ---
// Glyph-array reads of one TrueType cmap format 4 subtable: a well-formed table reads each of its
// at most 65,536 codes once; overlapping segments that keep pointing at glyph 0 could otherwise
// cost segments x 65,536 reads.
constexpr size_t kMaxCmapGlyphArrayReads = size_t{1} << 18;
// Codespace ranges one CMap keeps; real CMaps declare a handful.
constexpr size_t kMaxCMapCodespaceRanges = 64;
// CID range and single-CID entries one CMap keeps (the largest published CMaps hold far fewer).
constexpr size_t kMaxCMapCidEntries = 200000;
// Deepest embedded CMap in a usecmap chain (0 is the font's own): ends self-references and cycles.
constexpr size_t kMaxCMapChainDepth = 7;
// Longest CMap name accepted after usecmap, in bytes (the PDF name length limit).
constexpr size_t kMaxCMapNameBytes = 64;
// Type 1 and CFF font programs.
// Nested charstring levels (subroutine calls, accent components); real glyphs use three or four.
inline constexpr uint32_t kType1MaxCallDepth = 17;
// Tokens one Type 1 glyph may execute: real glyphs use < 5,000; stops exponential subr fan-out.
inline constexpr uint64_t kType1MaxTokensPerGlyph = 100000;
// Subroutine indexes a Type 1 program may use: glyph indexes are 16-bit, and so are real indexes.
inline constexpr int64_t kType1MaxSubrs = 65536;
// Content-stream lexer.
// Text-showing arrays are flat; only hostile streams nest deeper, and each level is a stack frame.
constexpr size_t kMaxContentArrayDepth = 64;
// Decoded content bytes of one page, all its streams together: as much as one stream may hold,
// so a page of one large stream reads as before while a /Contents array that lists large streams
// again and again stops there.
inline constexpr size_t kMaxPageContentBytes = kMaxStreamOutput;
// Operations lexed from one page: the densest real page met (a TeX page drawn glyph by glyph,
// 4.8 million) fits with room to spare, and at about 50 bytes an operation one page's list stays
// under 400 MB however its content repeats itself.
inline constexpr size_t kMaxPageContentOps = 8'000'000;
// Operations of one page that the layout, the renderer and the scan test hold at once, its forms
// expanded: a page with more is lexed and expanded again and read a piece of this many operations
// at a time, and a form with more is lexed from its decoded bytes as it is painted, so that at 70
// to 150 bytes an operation it holds some 10 to 20 MB of them rather than up to 1 GB. Real pages
// have a few thousand and are read once, whole.
inline constexpr size_t kContentPieceOps = 131'072;
// Merged runs of a page kept through the layout's reading segmentation, to be reused should the
// page prove one region: a dense real page has a few thousand; past this many they are dropped
// and merged again in that case, since the page of millions of glyphs would otherwise hold a
// second copy of its text (some 64 bytes a run) while it is segmented.
inline constexpr size_t kMaxKeptPageRuns = 100'000;

// Glyphs of one page remembered to tell a glyph drawn again in place: a page set by hand or by a
// typesetter holds a few thousand; past this many, later glyphs are still weighed against the
// ones remembered, but no more are added, so a page of millions of glyphs costs no more memory
// (16 bytes a glyph and at most 32 of its hash: 24 MiB).
inline constexpr size_t kMaxWeighedGlyphs = size_t{1} << 19;
// Remembered glyphs of one cell of the copy check's grid read for one look-up: a cell is a fifth
// of the font size wide, so text holds one or two glyphs in it, and many only where many runs are
// drawn over one spot; a glyph copies none of those past this many.
inline constexpr size_t kMaxCopyCandidates = 16;
// Lone numbers of one page's header and footer bands asked whether they stand in a column of
// figures (each question reads the page's figures): a page has a page number or two there and a
// table's last row adds one; past this many the rest go as page numbers, as a lone number does.
inline constexpr size_t kMaxBandColumnChecks = 64;
// Numbers of one page shown to the document as possible page numbers, and the words of a line kept
// beside each: a head or foot holds a few numbers and a few words; past these the page's own
// judgement stands, and its running line is known by its first words.
inline constexpr size_t kMaxPageNumberMarks = 64;
inline constexpr size_t kMaxPageNumberMarkWords = 16;
// Pages either side of a page whose marks the document compares with that page's own: a running
// line repeats on the pages near it. Bounds the judgement to linear work in the pages.
inline constexpr uint32_t kPageNumberNeighbourPages = 8;

// Option texts of the C interface (JSON).
// Arrays and objects nested inside one another: the option forms need three levels; values the
// reader skips are walked one level per call, so deeper text is refused.
inline constexpr size_t kMaxOptionsJsonDepth = 128;
// Bytes of an AI API key: the key is sent in a header and looked for in every text an AI failure
// shows. Keys and bearer tokens run to a few hundred bytes, tokens of identity providers to a few
// thousand; a longer one is refused when the options are read.
inline constexpr size_t kMaxAiApiKeyBytes = 16 * 1024;

// Replies of the AI endpoint (chat completions).
// A reply is read whole into memory before it is looked at; 10 MiB holds the longest Markdown a
// model returns many times over, and a longer body (or one announced as longer) fails the attempt.
inline constexpr size_t kMaxAiReplyBytes = 10 * 1024 * 1024;
// The reply envelope needs four levels and an image understanding six; members the reader skips
// are walked one level per call, so deeper text is refused.
inline constexpr size_t kMaxAiReplyJsonDepth = 128;

// Markdown refinement.
// Blocks and inlines nested deeper than this (">>>>…", "*****…") are rare in any real text; the
// writer recurses once per level, so deeper text is handed back unrefined.
inline constexpr size_t kMaxRefineNestingDepth = 256;
// The pass parses the text several times and holds a few copies of it; cmark-gfm aborts on blocks
// past 1 GiB, and longer Markdown than this (some 100,000 pages of text) is handed back unrefined.
inline constexpr size_t kMaxRefineInputBytes = size_t{256} << 20;
// Image sample conversion.
// A 600 dpi A3 scan has about 70 million pixels; beyond 100 million (300 MB of RGB output) an
// image is refused rather than converted, since page workers convert images in parallel.
constexpr uint64_t kMaxImagePixels = 100'000'000;

// Document back end.
// Page attributes and resources are inherited through /Parent links; a page and 63 ancestors
// cover any real page tree, and the bound ends /Parent loops and endless chains.
constexpr size_t kMaxPageTreeAncestry = 64;
// Fonts each page worker remembers by scope and name, each with the cache entries found for it; a
// page uses a few, and in a file naming thousands a font found again after 64 others costs a fresh
// lookup, never more memory.
constexpr size_t kFoundFontMemoEntries = 64;
// Longest resource name, in bytes, a remembered font is kept under (in the memo's own room): the
// names of real files are a few bytes, and 127 is the longest PDF readers were ever asked to
// take. A longer name is looked up afresh at every ask, so that what a worker keeps from one
// document to the next is bounded whatever the names.
constexpr size_t kMaxRememberedFontName = 127;
// Indexed bases and ICC /Alternate entries lead from one colour space to the next; real files
// need one or two steps, hostile ones could loop.
constexpr int kMaxColorSpaceDepth = 4;
// Form XObjects entered while collecting a page's images: deeper nesting than this is not met in
// real files, and each level is a stack frame.
constexpr size_t kMaxImageFormDepth = 31;
// Document information readers (outline, form fields).
// Deepest outline level read (0 is the top); items below it are left out. Levels fit in a byte,
// and outlines that nest deeper are built to exhaust readers, not to be read.
constexpr uint8_t kMaxOutlineLevel = 64;
// Deepest form-field /Kids nesting read (0 is a /Fields entry); real forms nest a few levels, and
// each level lengthens the full names carried down the tree.
constexpr size_t kMaxFormFieldDepth = 64;

// Font resolver, text decoding and glyph metrics.
// CIDs one "first last width" group of a /W or /W2 array may span beyond its first (65,536 more):
// real CID fonts have fewer glyphs; kept as ranges, so this bounds only hostile spans.
inline constexpr uint32_t kMaxWidthRangeSpan = 0x10000;
// Content interpretation.
// Filled areas of one page tested pairwise for fills hidden under a same-colour fill: real pages
// paint a few hundred; past this the quadratic test would cost seconds, so every fill is kept.
inline constexpr size_t kMaxUnseenFillAreas = 20000;
// Form XObjects painted inside one another on a page: real files nest a few levels; each level
// is a stack frame of the expansion, and the bound ends self-painting chains.
inline constexpr size_t kMaxFormDepth = 32;
// Operations that form expansion may add to one page, wrappers included: ten forms each painting
// the next ten times would otherwise make 10^10. The cap is the larger of a floor that no real
// page reaches and a multiple of the page's own operation count (pages that repeat a large form
// on purpose), but never more than a page's own content may hold, so that the expanded list stays
// within the same memory as the largest page.
inline constexpr size_t kMinFormExpansionOps = 2'000'000;
inline constexpr size_t kFormExpansionOpsPerPageOp = 50;
inline constexpr size_t kMaxFormExpansionOps = 8'000'000;
// States saved by nested "q" in each pass of the content interpreter (and in each of its clip
// trackers): real content nests a few dozen deep, while a page of nothing but "q" would hold
// millions of copies. The rasterizer's depth, so that both ignore the same "q" (and its "Q").
inline constexpr size_t kMaxSavedStateDepth = 1024;
// Page pipeline.
// Content operations of the pages extracted at once, their own content counted when it is read:
// a page drawn glyph by glyph holds about 200 bytes of working memory per operation, so beside
// the first unfinished page (which always goes on, so a larger page still runs) the pages in
// flight hold about 100 MB however many workers run; ordinary pages (thousands of operations
// each) all fit at once.
inline constexpr size_t kMaxInFlightContentOps = 500'000;
// Span coordinates (in the crop box's frame, clip::page_frame), widths and font sizes are clamped
// to this magnitude, only so that they cannot overflow: later stages add up many of them and may
// multiply two, which stays finite in 32-bit floats below it. Text shows only inside the crop box,
// so a larger value comes from a box or a run that large, where a float steps by about 7e10 units
// and no two lines could be told apart anyway.
inline constexpr float kMaxSpanCoordinate = 1e18f;
// Under an address-space limit (RLIMIT_AS) a thread the library starts takes its stack (8 MiB by
// default) and, under glibc, a malloc arena that briefly reserves 128 MiB to align its 64 MiB and
// keeps that 64 MiB for the life of the process: the room a new thread needs.
inline constexpr size_t kThreadAddressSpace = size_t{136} << 20;
// And the room a parse keeps for itself under such a limit: another thread starts only while this
// much stays free once it has its share. The pages in flight hold about 100 MB (above) beside the
// document, and the whole-document benchmark manuals need 10 to 90 MiB above the library's own
// mappings when parsed on one thread; so a document that parses on one thread under a limit also
// parses on however many threads that limit leaves room for.
inline constexpr size_t kParseAddressSpaceReserve = size_t{256} << 20;
// Table detection.
// Coverage histograms of rows between horizontal rules count whole half-point bins of the text's
// width; 2^20 bins cover half a million points, far beyond any real page (readers limit a page
// to 14,400 units a side), so a wider extent comes only from hostile coordinates and reads as
// having no column gap, as the XY-cut profiles do, instead of a histogram sized by it.
inline constexpr size_t kMaxRuledRowGapBins = size_t{1} << 20;
// Horizontal and vertical segments of one page tested pairwise for lattice grids: ruled pages
// have a few hundred, dense charts a few thousand; 20,000 is already 2e8 pair tests, so past it
// the page gets no grid rather than seconds of work per page.
inline constexpr size_t kMaxLatticeSegments = 20000;
// XY-cut segmentation.
// Occupancy profiles of a region use one bin per 2 points of its width or height; 2^20 bins cover
// two million points, far beyond any real page (readers limit a page to 14,400 units a side), so
// a larger extent comes only from hostile coordinates and reads as having no gap instead of
// asking for a profile sized by it.
inline constexpr size_t kMaxXyCutProfileBins = size_t{1} << 20;
// Boxes read by the steps of one segmentation, summed: every step reads its whole region, so a
// column of lines far apart, cut off one line per step, costs the square of its length. Real
// pages read each box a few dozen times at most; past this the regions not yet cut are kept
// whole, in reading order, rather than seconds of work per page.
inline constexpr size_t kMaxXyCutWork = size_t{1} << 22;
// Band cuts between lines that each leave seven eighths of a region or more in one part, since
// the region was last cut into smaller parts: one region cut like that this many times is kept
// whole rather than cut so again. Each half of a tall grid of cells reads as two columns, so
// such a cut takes two rows off the top per step and reads the whole region each time, the
// square of its length; with the run bounded, the steps read each box a bounded number of times
// more. Real pages peel a dozen times at most.
inline constexpr size_t kMaxXyCutBandPeels = 32;
// Passes over a region's boxes that one gutter search makes for the gutters its bounds leave
// open (forming a side's lines, looking for a channel): a region whose boxes leave every side
// open (one box of no finite size among thousands of cells) would otherwise read its boxes once
// per gutter. Real pages make a dozen or two at most; past this the gutters left are not
// columns'. A search may always read kXyCutGutterReadsAllowed boxes in all, so that a region of
// a few hundred boxes is never cut short.
inline constexpr size_t kMaxXyCutGutterPasses = 64;
inline constexpr size_t kXyCutGutterReadsAllowed = size_t{1} << 20;
// Boxes that one search for a band between lines, under or over which a region reads as two
// columns, reads in testing its halves for a gutter, per box of the region: halves are tried from
// the largest down, and a region with a narrow column beside its lines (side notes beside
// paragraphs) offers every half a channel that never reads as two columns, so testing them all
// costs the square of the region. Real pages test a few halves in full; past this (and past
// kXyCutGutterReadsAllowed, which a search may always read) the halves left read as one column.
inline constexpr size_t kXyCutBandReadsPerBox = 64;

// A table region that crosses a reading boundary is detected again on each side; a page can be
// built so that every side crosses another boundary. Real pages need one or two levels (two text
// columns, a side note beside one of them); past this depth a region is judged whole.
inline constexpr size_t kMaxTableSplitDepth = 4;
// A text block's two neighbouring lines are parted when an alignment table stands between them; the
// tables whose tops lie between the two lines are weighed one by one. Real pages set at most a few
// tables side by side; past this many the lines stay together rather than a page of many tables
// and many lines costing their product.
inline constexpr size_t kMaxTablesBetweenLines = 64;
// Clean-up pipeline over rendered text (regular expressions).
// Backtracking steps allowed per match call: a base for short texts plus a share per byte left to
// scan, so a long document passes while a pathological line (dots and blanks) gives up early.
inline constexpr uint64_t kCleanupRegexMatchLimitBase = 100'000;
inline constexpr uint64_t kCleanupRegexMatchLimitPerByte = 64;
// Nested backtracking frames of the interpreter; the patterns nest at most a few groups deep.
inline constexpr uint32_t kCleanupRegexDepthLimit = 10'000;
// JIT matching stack; the patterns need a few KB, this leaves room without growing per text.
inline constexpr size_t kCleanupRegexJitStackBytes = 1 << 20;
// Digits of a lone number that may be a page number: no document has a billion pages, and the
// value then fits the page arithmetic (numbers and offsets in 64 bits) whatever the text holds.
inline constexpr size_t kMaxPageNumberDigits = 9;
// Line ends a bare URL is followed across where the clean-up joins a hyphenated word: an address
// spans a few lines at most, and each join copies the link's text so far, so a paragraph of
// "a-" lines costs time in its length, not its square. Past it the URL is written unlinked.
inline constexpr size_t kMaxLinkHyphenJoins = 8;

// Page rasterizer.
// Canvas pixels one render may allocate: 200 million RGBA pixels are 800 MB, more than any
// sensible page image, and the check runs before anything is allocated.
inline constexpr uint64_t kMaxRenderPixels = 200'000'000;
// Canvas pixels a side: cairo's image surfaces end at 32,767 pixels a side, and a longer page
// (a 14,400 pt tall strip at 200 dpi is 40,000 pixels) is refused with this limit named rather
// than failing as memory that cannot be allocated.
inline constexpr uint32_t kMaxRenderSide = 32'767;
// Graphics states saved by nested "q": real content nests a few dozen deep; each saved state is
// a copy, so hostile nesting would otherwise grow memory without end. Deeper pushes are ignored
// (with their matching "Q").
inline constexpr size_t kMaxGraphicsStateDepth = 1024;
// Clip paths in force at once (each "W" adds one to the state's chain): every paint composites
// through the whole chain, so an endless run of "W n" would make each paint slower. Real pages
// stack a handful.
inline constexpr size_t kMaxClipPaths = 1024;
// Dashes one stroke may be cut into: a tiny dash on a long path would otherwise make millions of
// segments; such a stroke is drawn solid instead.
inline constexpr uint64_t kMaxDashSegments = 100'000;
// Canvas coordinates handed to cairo: it stores them as 24.8 fixed point and silently wraps past
// +-8,388,608 pixels, so paths reaching further are cut to the canvas first; this leaves room
// for the stroke reach below.
inline constexpr double kMaxRasterCoordinate = 4'194'304.0;
// How far a stroke may reach from its path in canvas pixels (half the width, times the miter
// limit for miter joins); wider pens are narrowed to it and longer miters cut: cairo spends pen
// vertices in proportion to the pen's size, and path plus reach must stay inside its
// fixed-point range.
inline constexpr double kMaxStrokeReach = 2'097'152.0;
// Halvings of one curve while it is flattened for cutting to the canvas, and the points one path
// may gain that way: enough for a curve spanning the coordinate range to follow its shape within
// the canvas; a curve not flat by then goes on as its chord.
inline constexpr int kMaxFlattenDepth = 16;
inline constexpr size_t kMaxFlattenPoints = size_t{1} << 20;
// Points that flattening may add over a whole render: the per-path cap alone lets a page of
// glyphs under a huge transform (each a path far beyond the canvas) cost minutes. Four paths at
// the cap; past it, curves go on as their chords.
inline constexpr size_t kMaxRenderFlattenPoints = size_t{1} << 22;
// How many times the canvas's longer side a stroked glyph (its outline's box grown by the pen)
// may span: cairo's cost grows with the pen and the outline while such a glyph shows at most a
// sliver of either, and no page draws letters this large. Larger stroked glyphs are skipped and
// their text run counted as not painted completely.
inline constexpr float kMaxStrokedGlyphCanvasRatio = 64.0f;
// Room made before each cairo call that scan-converts a polygon. cairo 1.16's scan converter
// allocates its state and its edges before it sets the point it returns to when an allocation
// fails, so a failure there ends the process: the canvas first allocates (and gives back) as much
// as the call can hold by then, and fails the render when that cannot be had. Per polygon edge:
// cairo's polygon (28 bytes an edge, grown fourfold, so 112) and the converter's edge (88 bytes),
// rounded up to cover the copies while either grows.
inline constexpr double kRasterRoomPerEdge = 256.0;
// Per canvas pixel of width and of height: the converter's span row and its row buckets take 8
// bytes a pixel; twice that leaves a margin.
inline constexpr double kRasterRoomPerSidePixel = 16.0;
// Polygon edges counted for each segment of the path and of the clip paths in force: a segment
// cut at the sides of a clip box becomes up to three edges, and the clip's intersection splits
// edges where the path and the clip cross, allowed for as two more a segment.
inline constexpr double kRasterRoomEdgesPerSegment = 5.0;
// Fixed part: the converter itself (about 5 KB) plus one edge block (8 KB) lost to rounding.
inline constexpr double kRasterRoomBase = 16384.0;
// The distance within which the room's bound takes a flattened curve piece as flat: a quarter of
// cairo's default tolerance of 0.1 pixel, so that its rounding to 1/256 pixel as it halves a
// curve never needs more pieces than the bound allows.
inline constexpr double kRasterRoomFlatness = 0.025;
// How many image pixels one canvas pixel may span when an image is drawn: cairo's image backend
// holds the inverse transform in 16.16 fixed point, and an image thinner than this covers no
// pixel anyway, so it is skipped.
inline constexpr double kMaxImageInverseScale = 16384.0;
// JPEG images painted on a page: a side longer than 16384 pixels is refused after the header is
// read, before any sample is decoded.
inline constexpr uint32_t kMaxJpegSide = 16384;
// Working memory the JPEG decoder may take: a progressive image keeps every coefficient until
// its last scan (2 bytes a sample), and 1 GiB holds them for the largest image accepted
// (kMaxImagePixels with three components).
inline constexpr long kMaxJpegDecoderMemory = 1L << 30;
// Scans of one progressive JPEG: real encoders write about ten; thousands of tiny scans make the
// decoder redo its work for each.
inline constexpr int kMaxJpegScans = 500;

}  // namespace tavlo::limits
