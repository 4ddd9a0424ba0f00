#pragma once
// The C types of PDFium's public interface that the binding uses, declared
// here from its documented API: opaque handles and the few plain structs
// passed by pointer. Nothing else of PDFium is visible to the program.

#include <cstddef>
#include <cstdint>

extern "C" {

#define QV_PDFIUM_HANDLE(name) \
  struct name##_t__;           \
  typedef struct name##_t__* name;

QV_PDFIUM_HANDLE(FPDF_ACTION)
QV_PDFIUM_HANDLE(FPDF_ANNOTATION)
QV_PDFIUM_HANDLE(FPDF_ATTACHMENT)
QV_PDFIUM_HANDLE(FPDF_BITMAP)
QV_PDFIUM_HANDLE(FPDF_BOOKMARK)
QV_PDFIUM_HANDLE(FPDF_CLIPPATH)
QV_PDFIUM_HANDLE(FPDF_DEST)
QV_PDFIUM_HANDLE(FPDF_DOCUMENT)
QV_PDFIUM_HANDLE(FPDF_FONT)
QV_PDFIUM_HANDLE(FPDF_FORMHANDLE)
QV_PDFIUM_HANDLE(FPDF_GLYPHPATH)
QV_PDFIUM_HANDLE(FPDF_LINK)
QV_PDFIUM_HANDLE(FPDF_PAGE)
QV_PDFIUM_HANDLE(FPDF_PAGELINK)
QV_PDFIUM_HANDLE(FPDF_PAGEOBJECT)
QV_PDFIUM_HANDLE(FPDF_PAGEOBJECTMARK)
QV_PDFIUM_HANDLE(FPDF_PATHSEGMENT)
QV_PDFIUM_HANDLE(FPDF_SCHHANDLE)
QV_PDFIUM_HANDLE(FPDF_STRUCTELEMENT)
QV_PDFIUM_HANDLE(FPDF_STRUCTTREE)
QV_PDFIUM_HANDLE(FPDF_TEXTPAGE)
QV_PDFIUM_HANDLE(FPDF_XOBJECT)
#undef QV_PDFIUM_HANDLE

typedef int FPDF_BOOL;
typedef int FPDF_ERROR;
typedef unsigned long FPDF_DWORD;
typedef float FS_FLOAT;
typedef unsigned short FPDF_WCHAR;
typedef const unsigned short* FPDF_WIDESTRING;
typedef const char* FPDF_BYTESTRING;
typedef const char* FPDF_STRING;
typedef int FPDF_ANNOTATION_SUBTYPE;
typedef int FPDF_ANNOT_APPEARANCEMODE;
typedef int FPDF_OBJECT_TYPE;

typedef struct FS_RECTF_ {
  float left;
  float top;
  float right;
  float bottom;
} FS_RECTF;

typedef struct FS_SIZEF_ {
  float width;
  float height;
} FS_SIZEF;

typedef struct FS_POINTF_ {
  float x;
  float y;
} FS_POINTF;

typedef struct FS_MATRIX_ {
  float a, b, c, d, e, f;
} FS_MATRIX;

typedef struct FS_QUADPOINTSF_ {
  float x1, y1, x2, y2, x3, y3, x4, y4;
} FS_QUADPOINTSF;

// What FPDFImageObj_GetImageMetadata reports of an image object.
typedef struct FPDF_IMAGEOBJ_METADATA_ {
  unsigned int width;
  unsigned int height;
  float horizontal_dpi;
  float vertical_dpi;
  unsigned int bits_per_pixel;
  int colorspace;
  int marked_content_id;
} FPDF_IMAGEOBJ_METADATA;

// Output sink of the save functions: PDFium calls WriteBlock with each piece.
typedef struct FPDF_FILEWRITE_ {
  int version;
  int (*WriteBlock)(struct FPDF_FILEWRITE_* self, const void* data, unsigned long size);
} FPDF_FILEWRITE;

// Random-access input for the functions that read a file through callbacks.
typedef struct FPDF_FILEACCESS_ {
  unsigned long m_FileLen;
  int (*m_GetBlock)(void* param, unsigned long position, unsigned char* buffer, unsigned long size);
  void* m_Param;
} FPDF_FILEACCESS;

}  // extern "C"

namespace qv::pdfium {

// The form-fill information block handed to FPDFDOC_InitFormFillEnvironment.
// The program supplies no callbacks: every one is null, and PDFium checks each
// before calling it. Only the version field (first member) is set; the rest of
// the block is zero and larger than the interface's structure in any version.
struct alignas(16) FormFillInfo {
  int version = 2;
  unsigned char zeroes[1020] = {};
};

// FPDF_GetLastError codes.
inline constexpr unsigned long kErrSuccess = 0;
inline constexpr unsigned long kErrUnknown = 1;
inline constexpr unsigned long kErrFile = 2;
inline constexpr unsigned long kErrFormat = 3;
inline constexpr unsigned long kErrPassword = 4;
inline constexpr unsigned long kErrSecurity = 5;
inline constexpr unsigned long kErrPage = 6;

// Bitmap formats of FPDFBitmap_CreateEx.
inline constexpr int kBitmapGray = 1;
inline constexpr int kBitmapBGR = 2;
inline constexpr int kBitmapBGRx = 3;
inline constexpr int kBitmapBGRA = 4;

// Render flags of FPDF_RenderPageBitmap.
inline constexpr int kRenderAnnot = 0x01;
inline constexpr int kRenderLcdText = 0x02;
inline constexpr int kRenderNoNativeText = 0x04;
inline constexpr int kRenderGrayscale = 0x08;
inline constexpr int kRenderReverseByteOrder = 0x10;
inline constexpr int kRenderPrinting = 0x800;

// Page object kinds of FPDFPageObj_GetType.
inline constexpr int kPageObjectText = 1;
inline constexpr int kPageObjectPath = 2;
inline constexpr int kPageObjectImage = 3;
inline constexpr int kPageObjectShading = 4;
inline constexpr int kPageObjectForm = 5;

// Path fill modes of FPDFPath_SetDrawMode.
inline constexpr int kFillModeNone = 0;
inline constexpr int kFillModeAlternate = 1;
inline constexpr int kFillModeWinding = 2;

// Font types of FPDFText_LoadFont.
inline constexpr int kFontType1 = 1;
inline constexpr int kFontTrueType = 2;

// Font descriptor flags of FPDFFont_GetFlags.
inline constexpr int kFontFlagFixedPitch = 1;
inline constexpr int kFontFlagSerif = 2;

// Action types of FPDFAction_GetType.
inline constexpr unsigned long kActionUnsupported = 0;
inline constexpr unsigned long kActionGoTo = 1;
inline constexpr unsigned long kActionRemoteGoTo = 2;
inline constexpr unsigned long kActionUri = 3;
inline constexpr unsigned long kActionLaunch = 4;
inline constexpr unsigned long kActionEmbeddedGoTo = 5;

// View kinds of FPDFDest_GetView (a destination's /XYZ, /Fit, /FitH, ...).
inline constexpr unsigned long kDestViewXyz = 1;
inline constexpr unsigned long kDestViewFitH = 3;
inline constexpr unsigned long kDestViewFitV = 4;
inline constexpr unsigned long kDestViewFitR = 5;
inline constexpr unsigned long kDestViewFitBH = 7;
inline constexpr unsigned long kDestViewFitBV = 8;

}  // namespace qv::pdfium
