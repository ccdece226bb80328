// The message texts of the GIF unit, as the program shows them.
#pragma once

namespace kavelin::gif {

// The inline keyword gives each text one definition shared by the source files that include this
// header, and constexpr fixes the pointer as well as the characters.
inline constexpr const char* sEmptyColorMap = "Color table is empty";
inline constexpr const char* sEmptyImage = "Image is empty";
inline constexpr const char* sInvalidBitmapList = "Invalid bitmap list";
// Thrown by ImportBitmap when reduction yields an empty image, and by the optimizer for
// ooReduceColors with rmPalette when ooCleanup is off.
inline constexpr const char* sInvalidReduction = "Invalid reduction method";
inline constexpr const char* sGIFImageFile = "GIF Image";
// One text goes with a whole run, from psStarting to psEnding, so a listener tells the stage by
// the first argument and not by the text.
inline constexpr const char* sProgressLoading = "Loading...";
inline constexpr const char* sProgressSaving = "Saving...";
inline constexpr const char* sProgressConverting = "Converting...";
inline constexpr const char* sProgressRendering = "Rendering...";
inline constexpr const char* sProgressCopying = "Copying...";
inline constexpr const char* sProgressOptimizing = "Optimizing...";
// A warning while frames are read: it ends the reading, and the frames found before it stay.
inline constexpr const char* sBadBlock = "Unknown GIF block type";
inline constexpr const char* sUnsupportedClass = "Object type not supported for operation";
inline constexpr const char* sInvalidData = "Invalid GIF data";
// SetBounds warns with this text and lets the screen grow, while SetHeight throws it and leaves
// the screen alone. sBadWidth works the same way for the width.
inline constexpr const char* sBadHeight = "Image height too small for contained frames";
inline constexpr const char* sBadWidth = "Image width too small for contained frames";
inline constexpr const char* sFailedPaste = "Failed to store GIF on clipboard";
// A warning, given after SetBounds has enlarged a screen that already had a size, and when a frame
// descriptor with a zero side takes the screen's size instead.
inline constexpr const char* sScreenSizeExceeded = "Image exceeds Logical Screen size";
inline constexpr const char* sNoColorTable = "No global or local color table defined";
inline constexpr const char* sBadPixelCoordinates = "Invalid pixel coordinates";
inline constexpr const char* sUnsupportedBitmap = "Unsupported bitmap format";
inline constexpr const char* sInvalidPixelFormat = "Unsupported PixelFormat";
inline constexpr const char* sBadDimension = "Invalid image dimensions";
inline constexpr const char* sNoDIB = "Image has no DIB";
inline constexpr const char* sInvalidStream = "Invalid stream operation";
inline constexpr const char* sInvalidColor = "Color not in color table";
// Thrown for reduction bits outside 3 to 8.
inline constexpr const char* sInvalidBitSize = "Invalid Bits Per Pixel value";
inline constexpr const char* sOutOfData = "Premature end of data";
inline constexpr const char* sTooManyColors = "Color table overflow";
// A warning for the background index, which is then set to 0.
inline constexpr const char* sBadColorIndex = "Invalid color index";
inline constexpr const char* sBadVersion = "Unsupported GIF version";
inline constexpr const char* sBadSignature = "Invalid GIF signature";
inline constexpr const char* sScreenBadColorSize = "Invalid number of colors specified in Screen Descriptor";
inline constexpr const char* sImageBadColorSize = "Invalid number of colors specified in Image Descriptor";
// A warning: the sub-blocks are skipped and reading goes on, whereas sBadExtensionLabel ends the
// frame's run of extensions.
inline constexpr const char* sUnknownExtension = "Unknown extension type";
inline constexpr const char* sBadExtensionLabel = "Invalid extension introducer";
inline constexpr const char* sOutOfMemDIB = "Failed to allocate memory for GIF DIB";
inline constexpr const char* sDIBCreate = "Failed to create DIB from Bitmap";
inline constexpr const char* sDecodeTooFewBits = "Decoder bit buffer under-run";
inline constexpr const char* sDecodeCircular = "Circular decoder table entry";
inline constexpr const char* sBadTrailer = "Invalid Image trailer";
inline constexpr const char* sBadExtensionInstance = "Internal error: Extension Instance does not match Extension Label";
inline constexpr const char* sBadBlockSize = "Unsupported Application Extension block size";
inline constexpr const char* sUnsupportedClipboard = "Unsupported clipboard format";
inline constexpr const char* sDecodeStopped = "The decode was stopped";
// As warnings, this text and sTooManyPixels end a load early without failing it.
inline constexpr const char* sTooManyFrames = "Too many frames: the rest of the animation is left out";
inline constexpr const char* sTooManyPixels =
    "The frames are too large in all: the rest of the animation is left out";
// Followed by the part shown, as WxH+X+Y.
inline constexpr const char* sCanvasLeftOut =
    "The screen is far larger than its frames' data: the rest of the frames is left out, they show only within ";

}  // namespace kavelin::gif
