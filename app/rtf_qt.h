// The rich-text panel's adapter between the RTF document model (app/rtf/) and the QTextDocument
// of its pane: paragraphs, character formats, pictures (as image resources) and tables, nested
// too, as QTextTable.
#pragma once

#include "app/rtf/rtf_document.h"

class QTextDocument;

namespace kavelin {

// Replaces the content of `document` with the model's.
void FillTextDocument(const rtf::Document& model, QTextDocument& document);

// The content of `document` as a model. Pictures loaded from PNG or JPEG keep their bytes; others
// (metafiles, pasted images) become PNG.
rtf::Document FromTextDocument(const QTextDocument& document);

}  // namespace kavelin
