{ Qorn.pas - the C interface of the Qorn raster-image memory library
  (QornC.h), the BMP calls on its image handles (QornBmp.h) and the file
  companion's BMP, TIFF and PNG calls (QornFiles.h) for Delphi and Free
  Pascal: add this unit to a project. Every call is cdecl and
  returns a status; handles are opaque pointers, given back with their Free
  call.

  Libraries: QornLibrary holds the QornC_* calls and QornBmpLibrary the
  QornBmp_* and QornFiles_* calls: on Windows both are the DLL shipped for callers other than
  C++; elsewhere libQorn and libQornBmp.

  File names are UTF-8 (a UTF8String or a PAnsiChar of UTF-8 bytes) on every
  system; the W calls (Windows only) take UTF-16. Free Pascal keeps string
  literals of a UTF-8 source as UTF-8 only under the directive CODEPAGE UTF8. }
unit Qorn;

{$IFDEF FPC}{$MODE DELPHI}{$ENDIF}

interface

const
{$IFDEF MSWINDOWS}
  QornLibrary = 'QornC.dll';
  QornBmpLibrary = 'QornC.dll';
{$ELSE}
  QornLibrary = 'Qorn';
  QornBmpLibrary = 'QornBmp';
{$ENDIF}

  { Status codes }
  QORNC_OK = 0;
  QORNC_BAD_ARGUMENT = 1;
  QORNC_NO_MEMORY = 2;
  QORNC_OUTSIDE = 3;
  QORNC_WRONG_TYPE = 4;
  QORNC_READ_ONLY = 5;
  QORNC_FAILED = 6;
  QORNC_BAD_HANDLE = 7;

  { Image type codes }
  QORNC_TYPE_1 = 1;
  QORNC_TYPE_4 = 2;
  QORNC_TYPE_8 = 4;
  QORNC_TYPE_GRAY = 8;
  QORNC_TYPE_RGB = 16;

  { Raster operations: bit 2s + d is the new pixel for source s, destination d }
  QORNC_ROP_CLEAR = 0;
  QORNC_ROP_NOR = 1;
  QORNC_ROP_NOTSRC_AND_DST = 2;
  QORNC_ROP_NOTSRC = 3;
  QORNC_ROP_SRC_AND_NOTDST = 4;
  QORNC_ROP_NOTDST = 5;
  QORNC_ROP_XOR = 6;
  QORNC_ROP_NAND = 7;
  QORNC_ROP_AND = 8;
  QORNC_ROP_XNOR = 9;
  QORNC_ROP_DST = 10;
  QORNC_ROP_NOTSRC_OR_DST = 11;
  QORNC_ROP_SRC = 12;
  QORNC_ROP_SRC_OR_NOTDST = 13;
  QORNC_ROP_OR = 14;
  QORNC_ROP_SET = 15;

  { BMP status codes }
  QORNBMP_OK = 0;
  QORNBMP_ERR_ARGUMENT = 1;
  QORNBMP_ERR_OPEN = 2;
  QORNBMP_ERR_IO = 3;
  QORNBMP_ERR_NOT_BMP = 4;
  QORNBMP_ERR_HEADER = 5;
  QORNBMP_ERR_UNSUPPORTED = 6;
  QORNBMP_ERR_TOO_LARGE = 7;
  QORNBMP_ERR_TRUNCATED = 8;
  QORNBMP_ERR_MEMORY = 9;
  QORNBMP_ERR_DATA = 10;

type
  QORNC_STATUS = Integer;
  PQornImage = Pointer;
  PQornPixels = Pointer;
  PQornBand = Pointer;
  PQornDib = Pointer;

  QORNC_COLOR = record
    red, green, blue, flags: Byte;
  end;
  PQORNC_COLOR = ^QORNC_COLOR;

  QORNC_INFO = record
    imageType, width, height, bpp, bytesPerLine, bandSize, bands, paletteSize: Integer;
  end;

  QORNC_MEMINFO = record
    bands, pageBytes, bandsWithPage, pagesAlone, pagesShared, bytesAlone, bytesToWrite: Cardinal;
  end;

  QORNC_DIBHEADER = record
    size: Cardinal;
    width, height: Integer;
    planes, bitCount: Word;
    compression, sizeImage: Cardinal;
    xPelsPerMeter, yPelsPerMeter: Integer;
    clrUsed, clrImportant: Cardinal;
  end;
  PQORNC_DIBHEADER = ^QORNC_DIBHEADER;

  { A caller's rows: the first at bits, each next stride bytes on (passed
    by reference: var, which Delphi and Free Pascal pass alike). }
  QORNC_ROWS = record
    bits: PByte;
    stride: NativeInt;
    bottomUp: Integer;
  end;

function QornC_StatusText(status: QORNC_STATUS): PAnsiChar; cdecl; external QornLibrary;
function QornC_GetVersion(major, minor, patch: PInteger; text: PPAnsiChar): QORNC_STATUS; cdecl; external QornLibrary;

function QornC_MakeImage(imageType, width, height: Integer; palette: PQORNC_COLOR;
  out image: PQornImage): QORNC_STATUS; cdecl; external QornLibrary;
function QornC_CopyImage(source: PQornImage; out copy: PQornImage): QORNC_STATUS; cdecl; external QornLibrary;
function QornC_FreeImage(image: PQornImage): QORNC_STATUS; cdecl; external QornLibrary;
function QornC_GetInfo(image: PQornImage; out info: QORNC_INFO): QORNC_STATUS; cdecl; external QornLibrary;
function QornC_GetMemInfo(image: PQornImage; out info: QORNC_MEMINFO): QORNC_STATUS; cdecl; external QornLibrary;
function QornC_Copy(dst: PQornImage; dstX, dstY: Integer; src: PQornImage; srcX, srcY, cx, cy,
  rop: Integer): QORNC_STATUS; cdecl; external QornLibrary;

function QornC_MakeImageFromRows(imageType, width, height: Integer; var rows: QORNC_ROWS;
  palette: PQORNC_COLOR; out image: PQornImage): QORNC_STATUS; cdecl; external QornLibrary;
function QornC_PutRows(image: PQornImage; x, y, cx, cy: Integer;
  var rows: QORNC_ROWS): QORNC_STATUS; cdecl; external QornLibrary;
function QornC_GetRows(image: PQornImage; x, y, cx, cy: Integer;
  var rows: QORNC_ROWS): QORNC_STATUS; cdecl; external QornLibrary;
function QornC_MakeImageFromDIB(dib: Pointer; bytes: NativeUInt;
  out image: PQornImage): QORNC_STATUS; cdecl; external QornLibrary;
function QornC_GetDIBSize(image: PQornImage; out bytes: NativeUInt): QORNC_STATUS; cdecl; external QornLibrary;
function QornC_GetDIB(image: PQornImage; dib: Pointer; bytes: NativeUInt): QORNC_STATUS; cdecl; external QornLibrary;

function QornC_OpenPixels(image: PQornImage; write: Integer;
  out pixels: PQornPixels): QORNC_STATUS; cdecl; external QornLibrary;
function QornC_FreePixels(pixels: PQornPixels): QORNC_STATUS; cdecl; external QornLibrary;
function QornC_GetPixel(pixels: PQornPixels; x, y: Integer; first, second,
  third: PByte): QORNC_STATUS; cdecl; external QornLibrary;
function QornC_SetPixel(pixels: PQornPixels; x, y: Integer; first, second,
  third: Byte): QORNC_STATUS; cdecl; external QornLibrary;
function QornC_GetRow(pixels: PQornPixels; y: Integer; out row: PByte): QORNC_STATUS; cdecl; external QornLibrary;

function QornC_OpenBand(image: PQornImage; first, count, write: Integer;
  out band: PQornBand): QORNC_STATUS; cdecl; external QornLibrary;
function QornC_GetBandRows(band: PQornBand; out rows: PByte; out stride,
  count: Integer): QORNC_STATUS; cdecl; external QornLibrary;
function QornC_FreeBand(band: PQornBand): QORNC_STATUS; cdecl; external QornLibrary;

function QornC_OpenDIB(image: PQornImage; out dib: PQornDib): QORNC_STATUS; cdecl; external QornLibrary;
function QornC_FreeDIB(dib: PQornDib): QORNC_STATUS; cdecl; external QornLibrary;
function QornC_GetDIBBand(dib: PQornDib; b: Integer; out header: PQORNC_DIBHEADER; out x,
  y: Integer): QORNC_STATUS; cdecl; external QornLibrary;

{ Row converters: count pixels of src from pixel start (1- and 4-bit sources)
  into dst, one byte or three (blue, green, red) a pixel. }
function QornC_Conv_1_To_8(src: PByte; start, count: Integer; dst: PByte): QORNC_STATUS; cdecl; external QornLibrary;
function QornC_Conv_4_To_8(src: PByte; start, count: Integer; dst: PByte): QORNC_STATUS; cdecl; external QornLibrary;
function QornC_Conv_1_To_Gray(src: PByte; start, count: Integer;
  dst: PByte): QORNC_STATUS; cdecl; external QornLibrary;
function QornC_Conv_4_To_Gray(src: PByte; start, count: Integer; dst: PByte;
  palette: PQORNC_COLOR): QORNC_STATUS; cdecl; external QornLibrary;
function QornC_Conv_8_To_Gray(src: PByte; start, count: Integer; dst: PByte;
  palette: PQORNC_COLOR): QORNC_STATUS; cdecl; external QornLibrary;
function QornC_Conv_RGB_To_Gray(src: PByte; start, count: Integer;
  dst: PByte): QORNC_STATUS; cdecl; external QornLibrary;
function QornC_Conv_1_To_RGB(src: PByte; start, count: Integer;
  dst: PByte): QORNC_STATUS; cdecl; external QornLibrary;
function QornC_Conv_4_To_RGB(src: PByte; start, count: Integer; dst: PByte;
  palette: PQORNC_COLOR): QORNC_STATUS; cdecl; external QornLibrary;
function QornC_Conv_8_To_RGB(src: PByte; start, count: Integer; dst: PByte;
  palette: PQORNC_COLOR): QORNC_STATUS; cdecl; external QornLibrary;
function QornC_Conv_Gray_To_RGB(src: PByte; start, count: Integer;
  dst: PByte): QORNC_STATUS; cdecl; external QornLibrary;

{ BMP files on image handles }
function QornBmp_ReadImage(name: PAnsiChar; out image: PQornImage): Integer; cdecl; external QornBmpLibrary;
function QornBmp_ReadImageMemory(data: Pointer; bytes: NativeUInt;
  out image: PQornImage): Integer; cdecl; external QornBmpLibrary;
function QornBmp_WriteImage(name: PAnsiChar; image: PQornImage): Integer; cdecl; external QornBmpLibrary;
{$IFDEF MSWINDOWS}
function QornBmp_ReadImageW(name: PWideChar; out image: PQornImage): Integer; cdecl; external QornBmpLibrary;
function QornBmp_WriteImageW(name: PWideChar; image: PQornImage): Integer; cdecl; external QornBmpLibrary;
{$ENDIF}
function QornBmp_Message(status: Integer): PAnsiChar; cdecl; external QornBmpLibrary;

const
  { File companion status codes, past the BMP ones, which it shares }
  QORNFILES_ERR_DATA = 10;
  QORNFILES_ERR_FORMAT = 11;
  QORNFILES_ERR_COMPRESSION = 12;
  QORNFILES_ERR_SAMPLES = 13;
  QORNFILES_ERR_COLOURS = 14;
  QORNFILES_ERR_PLANAR = 15;
  QORNFILES_ERR_PAGE = 16;

  { File formats and TIFF compressions for writing }
  QORNFILES_BMP = 1;
  QORNFILES_TIFF = 2;
  QORNFILES_PNG = 3;
  QORNFILES_DEFAULT = 0;
  QORNFILES_NONE = 1;
  QORNFILES_CCITT_MH = 2;
  QORNFILES_CCITT_G3 = 3;
  QORNFILES_CCITT_G4 = 4;
  QORNFILES_LZW = 5;
  QORNFILES_DEFLATE = 8;
  QORNFILES_PACKBITS = 32773;

{ BMP, TIFF and PNG files on image handles; pages are counted from 0 }
function QornFiles_ReadImage(name: PAnsiChar; page: Integer; out image: PQornImage): Integer; cdecl;
  external QornBmpLibrary;
function QornFiles_ReadImageMemory(data: Pointer; bytes: NativeUInt; page: Integer;
  out image: PQornImage): Integer; cdecl; external QornBmpLibrary;
function QornFiles_PageCount(name: PAnsiChar; out pages: Integer): Integer; cdecl; external QornBmpLibrary;
function QornFiles_WriteImage(name: PAnsiChar; image: PQornImage; format,
  compression: Integer): Integer; cdecl; external QornBmpLibrary;
function QornFiles_WriteTiffImages(name: PAnsiChar; images: PPointer; count,
  compression: Integer): Integer; cdecl; external QornBmpLibrary;
{$IFDEF MSWINDOWS}
function QornFiles_ReadImageW(name: PWideChar; page: Integer; out image: PQornImage): Integer; cdecl;
  external QornBmpLibrary;
function QornFiles_PageCountW(name: PWideChar; out pages: Integer): Integer; cdecl; external QornBmpLibrary;
function QornFiles_WriteImageW(name: PWideChar; image: PQornImage; format,
  compression: Integer): Integer; cdecl; external QornBmpLibrary;
function QornFiles_WriteTiffImagesW(name: PWideChar; images: PPointer; count,
  compression: Integer): Integer; cdecl; external QornBmpLibrary;
{$ENDIF}
function QornFiles_Message(status: Integer): PAnsiChar; cdecl; external QornBmpLibrary;

implementation

end.
