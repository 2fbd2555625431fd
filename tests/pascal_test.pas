{ pascal_test.pas - the declarations of bindings/Qorn.pas from Free Pascal,
  against the library: a grey page drawn through the pixel accessor and a
  band window, copied with its pages shared, a rectangle copied into the
  copy, a row converted to 24 bits, the copy written as a BMP file and read
  back, each checked pixel by pixel, and as the page of a Deflate TIFF file,
  read back as the same DIB. Exit code 0 when every check holds; each
  failed check is printed. }
program pascal_test;

{$MODE DELPHI}
{$CODEPAGE UTF8}

uses
  Qorn;

var
  failures: Integer = 0;

procedure Check(holds: Boolean; const what: string);
begin
  if holds then Exit;
  WriteLn('FAIL: ', what);
  Inc(failures);
end;

procedure Ok(status: QORNC_STATUS; const call: string);
begin
  if status <> QORNC_OK then
  begin
    WriteLn('FAIL: ', call, ': ', QornC_StatusText(status));
    Halt(1);
  end;
end;

function Pattern(x, y: Integer): Byte;
begin
  Result := Byte(x * 7 + y * 13);
end;

const
  W = 300;
  H = 400;
var
  page, copy, back: PQornImage;
  pen: PQornPixels;
  band: PQornBand;
  info: QORNC_INFO;
  mem: QORNC_MEMINFO;
  rows, row: PByte;
  stride, count, b, r, x, y, differ, status: Integer;
  got, unused: Byte;
  grey: array[0..W - 1] of Byte;
  rgb: array[0..3 * W - 1] of Byte;
  one: QORNC_ROWS;
  name: UTF8String;
  pages: Integer;
  tiff: PQornImage;
  dibBytes, tiffBytes: NativeUInt;
  dib, tiffDib: array of Byte;
  text: PAnsiChar;
begin
  Check((SizeOf(QORNC_INFO) = 32) and (SizeOf(QORNC_MEMINFO) = 28) and (SizeOf(QORNC_DIBHEADER) = 40),
    'record sizes');
  Check(SizeOf(QORNC_ROWS) = 3 * SizeOf(Pointer), 'QORNC_ROWS size');
  Ok(QornC_MakeImage(QORNC_TYPE_GRAY, W, H, nil, page), 'MakeImage');
  Ok(QornC_GetInfo(page, info), 'GetInfo');
  Check((info.bytesPerLine = W) and (info.bands > 1), 'geometry of the page');

  { Every band in place, then row 0 again through the accessor. }
  for b := 0 to info.bands - 1 do
  begin
    Ok(QornC_OpenBand(page, b * info.bandSize, info.bandSize, 1, band), 'OpenBand');
    Ok(QornC_GetBandRows(band, rows, stride, count), 'GetBandRows');
    for r := 0 to count - 1 do
      for x := 0 to W - 1 do
        rows[r * stride + x] := Pattern(x, b * info.bandSize + r);
    Ok(QornC_FreeBand(band), 'FreeBand');
  end;
  Ok(QornC_OpenPixels(page, 1, pen), 'OpenPixels');
  for x := 0 to W - 1 do
    Ok(QornC_SetPixel(pen, x, 0, Pattern(x, 0), 0, 0), 'SetPixel');
  Ok(QornC_FreePixels(pen), 'FreePixels');

  { The copy shares every page; a 50 x 20 block of the page goes to (10, 390). }
  Ok(QornC_CopyImage(page, copy), 'CopyImage');
  Ok(QornC_GetMemInfo(copy, mem), 'GetMemInfo');
  Check(mem.pagesShared = Cardinal(info.bands), 'the copy shares every page');
  Ok(QornC_Copy(copy, 10, 390, page, 0, 0, 50, 20, QORNC_ROP_SRC), 'Copy');

  { Row 395 converted to 24 bits. }
  one.bits := @grey[0];
  one.stride := W;
  one.bottomUp := 1;
  Ok(QornC_GetRows(copy, 0, 395, W, 1, one), 'GetRows');
  Ok(QornC_Conv_Gray_To_RGB(@grey[0], 0, W, @rgb[0]), 'Conv_Gray_To_RGB');
  Check((rgb[3 * 10] = Pattern(0, 5)) and (rgb[3 * 10 + 2] = Pattern(0, 5)) and (rgb[0] = Pattern(0, 395)),
    'the converted row');

  { A BMP file of a UTF-8 name, read back; the literal is UTF-8 as written
    (the directive CODEPAGE UTF8): 14 characters in 18 bytes. }
  name := '/Ärger-αβγ.bmp';
  Check(Length(name) = 18, 'the name in UTF-8');
  name := UTF8String(ParamStr(1)) + name;
  status := QornBmp_WriteImage(PAnsiChar(name), copy);
  Check(status = QORNBMP_OK, 'WriteImage: ' + QornBmp_Message(status));
  status := QornBmp_ReadImage(PAnsiChar(name), back);
  Check(status = QORNBMP_OK, 'ReadImage: ' + QornBmp_Message(status));
  if status <> QORNBMP_OK then Halt(1);
  Ok(QornC_OpenPixels(back, 0, pen), 'OpenPixels');
  differ := 0;
  for y := 0 to H - 1 do
    for x := 0 to W - 1 do
    begin
      Ok(QornC_GetPixel(pen, x, y, @got, @unused, @unused), 'GetPixel');
      if (x >= 10) and (x < 60) and (y >= 390) then
      begin
        if got <> Pattern(x - 10, y - 390) then Inc(differ);
      end
      else if got <> Pattern(x, y) then Inc(differ);
    end;
  Check(differ = 0, 'pixels of the file read back');
  Check(QornC_GetPixel(pen, W, 0, @got, nil, nil) = QORNC_OUTSIDE, 'a pixel outside');
  Ok(QornC_GetRow(pen, 7, row), 'GetRow');
  Check(row[3] = Pattern(3, 7), 'a row address');
  QornC_FreePixels(pen);
  Check(QornC_FreePixels(page) = QORNC_BAD_HANDLE, 'an image passed as a pixel accessor');

  name := '/Ärger-αβγ.tif';
  name := UTF8String(ParamStr(1)) + name;
  status := QornFiles_WriteImage(PAnsiChar(name), copy, QORNFILES_TIFF, QORNFILES_DEFLATE);
  Check(status = QORNBMP_OK, 'WriteImage of the TIFF file: ' + QornFiles_Message(status));
  Check((QornFiles_PageCount(PAnsiChar(name), pages) = QORNBMP_OK) and (pages = 1), 'PageCount of the TIFF file');
  status := QornFiles_ReadImage(PAnsiChar(name), 0, tiff);
  Check(status = QORNBMP_OK, 'ReadImage of the TIFF file: ' + QornFiles_Message(status));
  if status <> QORNBMP_OK then Halt(1);
  Ok(QornC_GetDIBSize(copy, dibBytes), 'GetDIBSize');
  Ok(QornC_GetDIBSize(tiff, tiffBytes), 'GetDIBSize');
  SetLength(dib, dibBytes);
  SetLength(tiffDib, tiffBytes);
  Ok(QornC_GetDIB(copy, @dib[0], dibBytes), 'GetDIB');
  Ok(QornC_GetDIB(tiff, @tiffDib[0], tiffBytes), 'GetDIB');
  Check((dibBytes = tiffBytes) and (CompareByte(dib[0], tiffDib[0], dibBytes) = 0),
    'the TIFF page''s DIB is the copy''s');
  QornC_FreeImage(tiff);
  status := QornFiles_ReadImage(PAnsiChar(name), 1, tiff);
  Check((status = QORNFILES_ERR_PAGE) and (tiff = nil), 'a page past the last: ' + QornFiles_Message(status));

  QornC_FreeImage(back);
  QornC_FreeImage(copy);
  QornC_FreeImage(page);
  Ok(QornC_GetVersion(nil, nil, nil, @text), 'GetVersion');
  if failures = 0 then
    WriteLn('Qorn ', text, ' from Pascal: every check holds')
  else
    WriteLn('Qorn ', text, ' from Pascal: ', failures, ' checks failed');
  if failures <> 0 then Halt(1);
end.
