// The rich-text panel's adapter between the RTF document model (app/rtf/) and the QTextDocument
// of its pane: paragraphs, character formats, fields (hyperlinks as anchors), pictures (as image
// resources that keep their file's bytes) and tables, nested too, as QTextTable.
#pragma once

#include <QtGlobal>
#include <functional>

#include "app/rtf/rtf_document.h"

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

// The lines a pane is given at most, estimated (a paragraph's characters at 80 a line, a picture's
// height at 20 pixels a line, a table row at some tens of lines): Qt does not lay out a document
// taller than about 8.4 million pixels (its layout then runs for minutes and the window stands
// still), so what follows is not shown.
inline constexpr qint64 kMaxShownLines = 100000;

// Replaces the content of `document` with the model's, as far as kMaxShownLines go, and returns
// what is not shown: the blocks that follow (the rows of a table beyond the last one shown in a
// table of their own), with the model's fonts, colours and fields. Any thread may fill a document
// it owns; `stop`, asked between blocks, ends the fill early when it returns true.
rtf::Document FillTextDocument(rtf::Document model, QTextDocument& document, const std::function<bool()>& stop = {});

// The content of `document` as a model. Pictures that came from the model keep their bytes and
// words; others (pasted images) become PNG. Fields keep their instruction.
rtf::Document FromTextDocument(const QTextDocument& document);

}  // namespace kavelin
