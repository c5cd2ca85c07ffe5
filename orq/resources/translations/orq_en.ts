<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en">
<context>
    <name>cORQ_AboutLabel</name>
    <message>
        <source>Version %1</source>
        <translation>Version %1</translation>
    </message>
    <message>
        <source>ORQ - Crest</source>
        <translation>ORQ - Crest</translation>
    </message>
</context>
<context>
    <name>cORQ_CodeMaker</name>
    <message>
        <source>ORQ Crest - CodeMaker</source>
        <translation>ORQ Crest - CodeMaker</translation>
    </message>
    <message>
        <source>No target fits on the page with the chosen point size and paper format.</source>
        <translation>No target fits on the page with the chosen point size and paper format.</translation>
    </message>
    <message>
        <source>Coded targets of this kind exist only for the numbers 1 to %1.</source>
        <translation>Coded targets of this kind exist only for the numbers 1 to %1.</translation>
    </message>
    <message>
        <source>The creation of the PS - File failed!</source>
        <translation>The creation of the PS - File failed!</translation>
    </message>
    <message>
        <source>Not every page of the coded targets could be written.</source>
        <translation>Not every page of the coded targets could be written.</translation>
    </message>
</context>
<context>
    <name>cORQ_Instance</name>
    <message>
        <source>Millimeter</source>
        <translation>Millimeter</translation>
    </message>
    <message>
        <source>Centimeter</source>
        <translation>Centimeter</translation>
    </message>
    <message>
        <source>Decimeter</source>
        <translation>Decimeter</translation>
    </message>
    <message>
        <source>Meter</source>
        <translation>Meter</translation>
    </message>
    <message>
        <source>Inch</source>
        <translation>Inch</translation>
    </message>
    <message>
        <source>Feet</source>
        <translation>Feet</translation>
    </message>
    <message>
        <source>Yard</source>
        <translation>Yard</translation>
    </message>
</context>
<context>
    <name>cORQ_WgAbout</name>
    <message>
        <source>Close the dialog</source>
        <translation>Close the dialog</translation>
    </message>
</context>
<context>
    <name>cORQ_WgCodeMaker</name>
    <message>
        <source>CodeMaker</source>
        <translation>CodeMaker</translation>
    </message>
    <message>
        <source>Settings</source>
        <translation>Settings</translation>
    </message>
    <message>
        <source>Bitcode of targets:</source>
        <translation>Bitcode of targets:</translation>
    </message>
    <message>
        <source>12 - Bit (2 - 147)</source>
        <translation>12 - Bit (2 - 147)</translation>
    </message>
    <message>
        <source>14 - Bit (2 - 516)</source>
        <translation>14 - Bit (2 - 516)</translation>
    </message>
    <message>
        <source>20 - Bit (2 - %1)</source>
        <translation>20 - Bit (2 - %1)</translation>
    </message>
    <message>
        <source>Specify target range:</source>
        <translation>Specify target range:</translation>
    </message>
    <message>
        <source>From:</source>
        <translation>From:</translation>
    </message>
    <message>
        <source>to:</source>
        <translation>to:</translation>
    </message>
    <message>
        <source>Point size [mm]:</source>
        <translation>Point size [mm]:</translation>
    </message>
    <message>
        <source>Center point size [mm]:</source>
        <translation>Center point size [mm]:</translation>
    </message>
    <message>
        <source>Paper format:</source>
        <translation>Paper format:</translation>
    </message>
    <message>
        <source>DIN A4 (210 x 297 mm)</source>
        <translation>DIN A4 (210 x 297 mm)</translation>
    </message>
    <message>
        <source>DIN A3 (420 x 297 mm)</source>
        <translation>DIN A3 (420 x 297 mm)</translation>
    </message>
    <message>
        <source>Zweckform J8177 (99,1 x 42,3 mm)</source>
        <translation>Zweckform J8177 (99,1 x 42,3 mm)</translation>
    </message>
    <message>
        <source>Herma 5056 (96,5 x 42,3 mm)</source>
        <translation>Herma 5056 (96,5 x 42,3 mm)</translation>
    </message>
    <message>
        <source>user defined</source>
        <translation>user defined</translation>
    </message>
    <message>
        <source>Paper size [mm]:</source>
        <translation>Paper size [mm]:</translation>
    </message>
    <message>
        <source>Width:</source>
        <translation>Width:</translation>
    </message>
    <message>
        <source>Height:</source>
        <translation>Height:</translation>
    </message>
    <message>
        <source>Printer Border [mm]:</source>
        <translation>Printer Border [mm]:</translation>
    </message>
    <message>
        <source>Inverse targets</source>
        <translation>Inverse targets</translation>
    </message>
    <message>
        <source>Create retro targets</source>
        <translation>Create retro targets</translation>
    </message>
    <message>
        <source>Inscriptions</source>
        <translation>Inscriptions</translation>
    </message>
    <message>
        <source>Import names from file:</source>
        <translation>Import names from file:</translation>
    </message>
    <message>
        <source>Text upper right:</source>
        <translation>Text upper right:</translation>
    </message>
    <message>
        <source>Text lower left:</source>
        <translation>Text lower left:</translation>
    </message>
    <message>
        <source>Text lower right:</source>
        <translation>Text lower right:</translation>
    </message>
    <message>
        <source>Close the dialog</source>
        <translation>Close the dialog</translation>
    </message>
    <message>
        <source>Open file</source>
        <translation>Open file</translation>
    </message>
    <message>
        <source>Point names (*.txt)</source>
        <translation>Point names (*.txt)</translation>
    </message>
    <message>
        <source>Save file</source>
        <translation>Save file</translation>
    </message>
    <message>
        <source>PostScript (*.ps)</source>
        <translation>PostScript (*.ps)</translation>
    </message>
</context>
<context>
    <name>cORQ_WgGlobalSettings</name>
    <message>
        <source>Settings</source>
        <translation>Settings</translation>
    </message>
    <message>
        <source>Select directory</source>
        <translation>Select directory</translation>
    </message>
    <message>
        <source>Reset to default</source>
        <translation>Reset to default</translation>
    </message>
    <message>
        <source>Common settings</source>
        <translation>Common settings</translation>
    </message>
    <message>
        <source>Language:</source>
        <translation>Language:</translation>
    </message>
    <message>
        <source>English</source>
        <translation>English</translation>
    </message>
    <message>
        <source>German</source>
        <translation>German</translation>
    </message>
    <message>
        <source>French</source>
        <translation>French</translation>
    </message>
    <message>
        <source>Italian</source>
        <translation>Italian</translation>
    </message>
    <message>
        <source>Japanese</source>
        <translation>Japanese</translation>
    </message>
    <message>
        <source>Spanish</source>
        <translation>Spanish</translation>
    </message>
    <message>
        <source>Polish</source>
        <translation>Polish</translation>
    </message>
    <message>
        <source>Russian</source>
        <translation>Russian</translation>
    </message>
    <message>
        <source>Chinese</source>
        <translation>Chinese</translation>
    </message>
    <message>
        <source>Korean</source>
        <translation>Korean</translation>
    </message>
    <message>
        <source>To change the language you have to restart ORQ Crest.</source>
        <translation>To change the language you have to restart ORQ Crest.</translation>
    </message>
    <message>
        <source>Theme:</source>
        <translation>Theme:</translation>
    </message>
    <message>
        <source>Dark</source>
        <translation>Dark</translation>
    </message>
    <message>
        <source>Light</source>
        <translation>Light</translation>
    </message>
    <message>
        <source>Project path:</source>
        <translation>Project path:</translation>
    </message>
    <message>
        <source>If project already exists:</source>
        <translation>If project already exists:</translation>
    </message>
    <message>
        <source>Show message</source>
        <translation>Show message</translation>
    </message>
    <message>
        <source>Always overwrite</source>
        <translation>Always overwrite</translation>
    </message>
    <message>
        <source>K5 Crest:</source>
        <translation>K5 Crest:</translation>
    </message>
    <message>
        <source>Lock user interface</source>
        <translation>Lock user interface</translation>
    </message>
    <message>
        <source>Units and decimal places</source>
        <translation>Units and decimal places</translation>
    </message>
    <message>
        <source>Data unit:</source>
        <translation>Data unit:</translation>
    </message>
    <message>
        <source>Angle unit:</source>
        <translation>Angle unit:</translation>
    </message>
    <message>
        <source>Degree</source>
        <translation>Degree</translation>
    </message>
    <message>
        <source>Gon</source>
        <translation>Gon</translation>
    </message>
    <message>
        <source>Rad</source>
        <translation>Rad</translation>
    </message>
    <message>
        <source>Decimals of data:</source>
        <translation>Decimals of data:</translation>
    </message>
    <message>
        <source>Decimals of angles:</source>
        <translation>Decimals of angles:</translation>
    </message>
    <message>
        <source>Show target diameters:</source>
        <translation>Show target diameters:</translation>
    </message>
    <message>
        <source>Backup</source>
        <translation>Backup</translation>
    </message>
    <message>
        <source>Backup measurement images:</source>
        <translation>Backup measurement images:</translation>
    </message>
    <message>
        <source>Image backup path:</source>
        <translation>Image backup path:</translation>
    </message>
    <message>
        <source>Close the dialog</source>
        <translation>Close the dialog</translation>
    </message>
    <message>
        <source>Select project directory</source>
        <translation>Select project directory</translation>
    </message>
    <message>
        <source>Select image backup directory</source>
        <translation>Select image backup directory</translation>
    </message>
</context>
<context>
    <name>QtListReferencesDA</name>
    <message>
        <source>Delete</source>
        <translation>Delete</translation>
    </message>
</context>
<context>
    <name>QtZephDemoDA</name>
    <message>
        <source>Edit</source>
        <translation>Edit</translation>
    </message>
    <message>
        <source>Commit</source>
        <translation>Commit</translation>
    </message>
    <message>
        <source>Rollback</source>
        <translation>Rollback</translation>
    </message>
</context>
<context>
    <name>cORQ_WgComponentGallery</name>
    <message>
        <source>Templates</source>
        <translation>Templates</translation>
    </message>
    <message>
        <source>Cameras</source>
        <translation>Cameras</translation>
    </message>
    <message>
        <source>References</source>
        <translation>References</translation>
    </message>
    <message>
        <source>Scales</source>
        <translation>Scales</translation>
    </message>
    <message>
        <source>Adapters</source>
        <translation>Adapters</translation>
    </message>
    <message>
        <source>CodeMaker</source>
        <translation>CodeMaker</translation>
    </message>
    <message>
        <source>Settings</source>
        <translation>Settings</translation>
    </message>
    <message>
        <source>About ORQ Crest</source>
        <translation>About ORQ Crest</translation>
    </message>
</context>
<context>
    <name>cORQ_DlgComponentGallery</name>
    <message>
        <source>Component gallery</source>
        <translation>Component gallery</translation>
    </message>
</context>
<context>
    <name>cORQ_WgBase</name>
    <message>
        <source>Search</source>
        <translation>Search</translation>
    </message>
    <message>
        <source>List view</source>
        <translation>List view</translation>
    </message>
    <message>
        <source>Icon view</source>
        <translation>Icon view</translation>
    </message>
    <message>
        <source>Information</source>
        <translation>Information</translation>
    </message>
    <message>
        <source>Edit the %1</source>
        <translation>Edit the %1</translation>
    </message>
    <message>
        <source>Duplicate the %1</source>
        <translation>Duplicate the %1</translation>
    </message>
    <message>
        <source>Delete the %1</source>
        <translation>Delete the %1</translation>
    </message>
    <message>
        <source>Create new %1</source>
        <translation>Create new %1</translation>
    </message>
    <message>
        <source>Import</source>
        <translation>Import</translation>
    </message>
    <message>
        <source>Export</source>
        <translation>Export</translation>
    </message>
    <message>
        <source>Close the dialog</source>
        <translation>Close the dialog</translation>
    </message>
</context>
<context>
    <name>cORQ_WgCameras</name>
    <message>
        <source>Camera</source>
        <translation>Camera</translation>
    </message>
    <message>
        <source>Cameras</source>
        <translation>Cameras</translation>
    </message>
</context>
<context>
    <name>cORQ_WgScales</name>
    <message>
        <source>Scale</source>
        <translation>Scale</translation>
    </message>
    <message>
        <source>Scales</source>
        <translation>Scales</translation>
    </message>
</context>
<context>
    <name>cORQ_WgTemplates</name>
    <message>
        <source>Template</source>
        <translation>Template</translation>
    </message>
    <message>
        <source>Templates</source>
        <translation>Templates</translation>
    </message>
</context>
<context>
    <name>cORQ_WgReferences</name>
    <message>
        <source>Reference</source>
        <translation>Reference</translation>
    </message>
    <message>
        <source>References</source>
        <translation>References</translation>
    </message>
</context>
<context>
    <name>cORQ_WgAdapters</name>
    <message>
        <source>Adapter</source>
        <translation>Adapter</translation>
    </message>
    <message>
        <source>Adapters</source>
        <translation>Adapters</translation>
    </message>
    <message>
        <source>Import</source>
        <translation>Import</translation>
    </message>
    <message>
        <source>Export</source>
        <translation>Export</translation>
    </message>
    <message>
        <source>Close the dialog</source>
        <translation>Close the dialog</translation>
    </message>
</context>
</TS>
