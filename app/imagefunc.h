// Picture routines of the image panel that do not depend on the main window: wallpaper, panning,
// saving TIFF pages, printing, and turning decoded pixels into a picture.
#pragma once

#include <QImage>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <cstdint>

#include "platform/qt/desktop_services.h"

class QPrinter;

namespace kavelin {

// The picture's pixels as an opaque bitmap: transparent parts over white. A 32-bit picture that
// is not shared is flattened in its own pixels, so a large one never needs a second buffer.
QImage Flattened(QImage image);

// A device-independent bitmap's pixels (1, 4, 8 bits with a palette of blue-green-red quads, or
// 24 bits blue-green-red; rows padded to `stride`, bottom-up when `bottom_up`) as a picture.
QImage DibToImage(int width, int height, int bitcount, const uint8_t* palette, int entries, const uint8_t* bits,
                  uint32_t stride, bool bottom_up = true);

// Where the wallpaper bitmap goes: the data folder + "wallpaperfromkavelin2.bmp".
QString WallpaperFile();

// Saves `picture` as the wallpaper bitmap and tells the desktop (style 1 centred, 2 stretched,
// 3 tiled). False with `error` set when the bitmap could not be written or no desktop answered;
// nothing happens without a picture.
bool SetWallpaper(int style, const QImage& picture, QString* error);

// Moves a picture control of `control` size and `position` in a box of `box` size by the mouse's
// travel from the drag start (both in control coordinates), each axis only while the box is
// smaller than the control, and never leaving a gap at an edge. Returns the new position.
QPoint PanImage(QPoint mouse, QPoint drag_start, QSize box, QRect control);

// Loads page after page of a TIFF file and saves each as "<base>_page_<n>.tif" in `folder`, until
// a page fails to load or `page_count` pages were saved. Returns how many were saved; `error` is
// set when a page failed to load or a save failed (which also stops the loop).
int SaveTiffPages(const QString& path, int page_count, const QString& folder, QString* error);
// The name SaveTiffPages gives page `n` (from 1) of `path`.
QString TiffPageFileName(const QString& path, int n);

// Prints `picture` on a started printer: scaled from screen to printer resolution, shrunk to the
// page (less a 100-dot margin) when it does not fit, placed at (20, 20). Nothing without a
// picture. `screen_ppi` is the screen's pixels per inch.
bool PrintImage(QPrinter& printer, const QImage& picture, double screen_ppi);

// The size PrintImage draws a picture at, in printer dots (exposed for the tests).
QSize PrintedSize(QSize picture, double printer_dpi_x, double printer_dpi_y, double screen_ppi, QRect paper,
                  QRect printable);

}  // namespace kavelin
