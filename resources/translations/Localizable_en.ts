<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en">
<context>
    <name>Localizable</name>
    <message>
        <source>BTN_CLOSE</source>
        <translation>Close</translation>
    </message>
    <message>
        <source>TITLE_NOTFOUND</source>
        <translation>No supported printer or scanner was found.</translation>
    </message>
    <message>
        <source>NOTFOUND_CHECK1</source>
        <translation>• Check that the device is switched on and connected to this computer by USB or to the same network.
</translation>
    </message>
    <message>
        <source>NOTFOUND_CHECK2</source>
        <translation>• Check that the device is one of the supported models.

</translation>
    </message>
    <message>
        <source>NOTFOUND_RETRY</source>
        <translation>Click Retry to search again.</translation>
    </message>
    <message>
        <source>BTN_RETRY</source>
        <translation>Retry</translation>
    </message>
    <message>
        <source>BTN_CANCEL</source>
        <translation>Quit</translation>
    </message>
    <message>
        <source>FINEREADER_PRO</source>
        <translation>&lt;b&gt;FineReader Pro&lt;/b&gt;&lt;br/&gt;Turns scans and photos into editable documents and searchable PDF files, with batch conversion and PDF editing.</translation>
    </message>
    <message>
        <source>FINEREADER_SPR</source>
        <translation>&lt;b&gt;FineReader Sprint&lt;/b&gt;&lt;br/&gt;Quick text recognition for the pages you scan: one click from paper to an editable document.</translation>
    </message>
    <message>
        <source>BTN_DOWONLOAD</source>
        <translation>Download</translation>
    </message>
    <message>
        <source>DEVCEI_SEARCH</source>
        <translation>Searching for your printers and scanners…</translation>
    </message>
    <message>
        <source>APP_MENU_ABOUT</source>
        <translation>About FineReader Downloader</translation>
    </message>
    <message>
        <source>APP_MENU_HIDE</source>
        <translation>Hide</translation>
    </message>
    <message>
        <source>APP_MENU_HIDEOHTERS</source>
        <translation>Hide Others</translation>
    </message>
    <message>
        <source>APP_MENU_SHOWALL</source>
        <translation>Show All</translation>
    </message>
    <message>
        <source>APP_MENU_QUIT</source>
        <translation>Quit</translation>
    </message>
</context>
</TS>
