// The rich-text panel's adapter between the RTF document model (app/rtf/) and the QTextDocument
// of its pane: paragraphs, character formats, fields (hyperlinks as anchors), pictures (as image
// resources that keep their file's bytes) and tables, nested too, as QTextTable.
#pragma once

#include <QtGlobal>
#include <functional>

#include "app/rtf/rtf_document.h"

class QTextCharFormat;
class QTextDocument;

namespace kavelin {

// The pixels the pictures of one document may hold together (256 MiB of 32-bit pixels); a picture
// past it, one over the pixel cap and one of a kind Qt cannot draw show as a placeholder (their
// bytes are kept all the same). A picture is held at most at the size it is shown at.
inline constexpr quint64 kPictureBudgetPixels = quint64{1} << 26;
// The records the metafiles of one document may draw together (in WMF records' worth: an EMF's
// count ten times); a metafile past them shows as a placeholder too.
inline constexpr quint64 kMetafileBudgetRecords = 2000000;
// And the time they may take to draw together: a WMF is given what is left of it at most (an
// EMF, drawn whole, is bounded by its records), and once it is spent the metafiles that follow
// show as placeholders.
inline constexpr qint64 kMetafileBudgetMilliseconds = 10000;

// A document too long for the pane goes into it a part at a time (rich_text_viewer.h), a part
// within two bounds. The lines it holds at most, estimated (a paragraph's characters at 80 a line,
// a picture's height at 20 pixels a line, a table row as high as its highest cell): Qt does not lay
// out a document taller than about 8.4 million pixels (its layout then runs for minutes and the
// window stands still).
inline constexpr qint64 kMaxShownLines = 100000;
// And the table cells, each counted once for itself and once for each line of text in it: Qt lays
// out paragraphs a screenful at a time but a table whole, again whenever the pane's width changes,
// at some tens of microseconds a cell or a line in one (a table of 150 x 150 one-word cells held
// the window for 16 s). This many take it a few tenths of a second, on a busy machine too.
inline constexpr qint64 kMaxShownCells = 6000;

// The font names not installed that one fill resolves to the family Qt would show them in (at
// about a millisecond each), and the families shown past which such a name shows in the family of
// its class (each font Qt opens costs the layout some milliseconds). An installed family always
// shows as itself.
inline constexpr int kResolvedFontNames = 128;
inline constexpr int kShownFontFamilies = 64;

// What a fill put into the pane's document: the model's blocks it holds (with the fonts, colours
// and fields they use), and whether they are withheld: a table row that costs more than the pane
// can take at all is a part of its own, and a notice stands in its place.
struct FillOutcome {
  rtf::Document shown;
  bool withheld = false;
};

// Replaces the content of `document` with the model's, as far as kMaxShownLines and kMaxShownCells
// go (at least its first block, or a table's first row), and returns what is not shown: the blocks
// that follow (the rows of a table beyond the last one shown in a table of their own), with the
// model's fonts, colours and fields. Any thread may fill a document it owns; `stop`, asked between
// blocks, ends the fill early when it returns true.
rtf::Document FillTextDocument(rtf::Document model, QTextDocument& document, const std::function<bool()>& stop = {},
                               FillOutcome* outcome = nullptr);

// The parts `model` takes, filled one after the other.
qint64 PartCount(const rtf::Document& model);

// The panel does not track changes: text the user types or pastes is live text, of the format
// around it but without a tracked change (the text deleted or inserted, its format changed) and
// without what the pane adds to show one. True when `format` is of one; and `format` without it.
bool IsTrackedChange(const QTextCharFormat& format);
QTextCharFormat WithoutTrackedChange(QTextCharFormat format);
// Whether the characters from `from` to `to` of `document` (the ends of paragraphs among them,
// which hold the format of the paragraph after them) are of a tracked change; and the same
// characters made free of them.
bool HasTrackedChanges(const QTextDocument& document, int from, int to);
void TakeOffTrackedChanges(QTextDocument& document, int from, int to);

// The content of `document` as a model. Pictures that came from the model keep their bytes and
// words; others (pasted images) become PNG. Fields keep their instruction.
rtf::Document FromTextDocument(const QTextDocument& document);

}  // namespace kavelin
