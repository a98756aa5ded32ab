<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de">
<context>
    <name>Localizable</name>
    <message>
        <source>BTN_CLOSE</source>
        <translation>Schließen</translation>
    </message>
    <message>
        <source>TITLE_NOTFOUND</source>
        <translation>Es wurde kein unterstützter Drucker oder Scanner gefunden.</translation>
    </message>
    <message>
        <source>NOTFOUND_CHECK1</source>
        <translation>• Prüfen Sie, ob das Gerät eingeschaltet und per USB mit diesem Computer oder mit demselben Netzwerk verbunden ist.
</translation>
    </message>
    <message>
        <source>NOTFOUND_CHECK2</source>
        <translation>• Prüfen Sie, ob das Gerät zu den unterstützten Modellen gehört.

</translation>
    </message>
    <message>
        <source>NOTFOUND_RETRY</source>
        <translation>Klicken Sie auf „Erneut suchen“, um noch einmal zu suchen.</translation>
    </message>
    <message>
        <source>BTN_RETRY</source>
        <translation>Erneut suchen</translation>
    </message>
    <message>
        <source>BTN_CANCEL</source>
        <translation>Beenden</translation>
    </message>
    <message>
        <source>FINEREADER_PRO</source>
        <translation>&lt;b&gt;FineReader Pro&lt;/b&gt;&lt;br/&gt;Wandelt Scans und Fotos in bearbeitbare Dokumente und durchsuchbare PDF-Dateien um – mit Stapelverarbeitung und PDF-Bearbeitung.</translation>
    </message>
    <message>
        <source>FINEREADER_SPR</source>
        <translation>&lt;b&gt;FineReader Sprint&lt;/b&gt;&lt;br/&gt;Schnelle Texterkennung für Ihre gescannten Seiten: mit einem Klick vom Papier zum bearbeitbaren Dokument.</translation>
    </message>
    <message>
        <source>BTN_DOWONLOAD</source>
        <translation>Herunterladen</translation>
    </message>
    <message>
        <source>DEVCEI_SEARCH</source>
        <translation>Drucker und Scanner werden gesucht …</translation>
    </message>
    <message>
        <source>APP_MENU_ABOUT</source>
        <translation>Über FineReader Downloader</translation>
    </message>
    <message>
        <source>APP_MENU_HIDE</source>
        <translation>Ausblenden</translation>
    </message>
    <message>
        <source>APP_MENU_HIDEOHTERS</source>
        <translation>Andere ausblenden</translation>
    </message>
    <message>
        <source>APP_MENU_SHOWALL</source>
        <translation>Alle einblenden</translation>
    </message>
    <message>
        <source>APP_MENU_QUIT</source>
        <translation>Beenden</translation>
    </message>
</context>
</TS>
