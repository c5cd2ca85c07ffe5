<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="es">
<context>
    <name>cORQ_AboutLabel</name>
    <message>
        <source>Version %1</source>
        <translation>Versión %1</translation>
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
        <translation>Con el tamaño de punto y el formato de papel elegidos no cabe ninguna diana en la página.</translation>
    </message>
    <message>
        <source>Coded targets of this kind exist only for the numbers 1 to %1.</source>
        <translation>Las dianas codificadas de este tipo solo existen para los números 1 a %1.</translation>
    </message>
    <message>
        <source>The creation of the PS - File failed!</source>
        <translation>¡No se pudo crear el archivo PS!</translation>
    </message>
    <message>
        <source>Not every page of the coded targets could be written.</source>
        <translation>No se pudieron escribir todas las páginas de dianas codificadas.</translation>
    </message>
</context>
<context>
    <name>cORQ_Instance</name>
    <message>
        <source>Millimeter</source>
        <translation>Milímetro</translation>
    </message>
    <message>
        <source>Centimeter</source>
        <translation>Centímetro</translation>
    </message>
    <message>
        <source>Decimeter</source>
        <translation>Decímetro</translation>
    </message>
    <message>
        <source>Meter</source>
        <translation>Metro</translation>
    </message>
    <message>
        <source>Inch</source>
        <translation>Pulgada</translation>
    </message>
    <message>
        <source>Feet</source>
        <translation>Pie</translation>
    </message>
    <message>
        <source>Yard</source>
        <translation>Yarda</translation>
    </message>
</context>
<context>
    <name>cORQ_WgAbout</name>
    <message>
        <source>Close the dialog</source>
        <translation>Cerrar el diálogo</translation>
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
        <translation>Configuración</translation>
    </message>
    <message>
        <source>Bitcode of targets:</source>
        <translation>Código de bits de las dianas:</translation>
    </message>
    <message>
        <source>12 - Bit (2 - 147)</source>
        <translation>12 bits (2 - 147)</translation>
    </message>
    <message>
        <source>14 - Bit (2 - 516)</source>
        <translation>14 bits (2 - 516)</translation>
    </message>
    <message>
        <source>20 - Bit (2 - %1)</source>
        <translation>20 bits (2 - %1)</translation>
    </message>
    <message>
        <source>Specify target range:</source>
        <translation>Especificar rango de dianas:</translation>
    </message>
    <message>
        <source>From:</source>
        <translation>Desde:</translation>
    </message>
    <message>
        <source>to:</source>
        <translation>hasta:</translation>
    </message>
    <message>
        <source>Point size [mm]:</source>
        <translation>Tamaño de punto [mm]:</translation>
    </message>
    <message>
        <source>Center point size [mm]:</source>
        <translation>Tamaño del punto central [mm]:</translation>
    </message>
    <message>
        <source>Paper format:</source>
        <translation>Formato de papel:</translation>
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
        <translation>definido por el usuario</translation>
    </message>
    <message>
        <source>Paper size [mm]:</source>
        <translation>Tamaño del papel [mm]:</translation>
    </message>
    <message>
        <source>Width:</source>
        <translation>Ancho:</translation>
    </message>
    <message>
        <source>Height:</source>
        <translation>Alto:</translation>
    </message>
    <message>
        <source>Printer Border [mm]:</source>
        <translation>Margen de impresora [mm]:</translation>
    </message>
    <message>
        <source>Inverse targets</source>
        <translation>Dianas inversas</translation>
    </message>
    <message>
        <source>Create retro targets</source>
        <translation>Crear dianas retrorreflectantes</translation>
    </message>
    <message>
        <source>Inscriptions</source>
        <translation>Inscripciones</translation>
    </message>
    <message>
        <source>Import names from file:</source>
        <translation>Importar nombres desde archivo:</translation>
    </message>
    <message>
        <source>Text upper right:</source>
        <translation>Texto arriba a la derecha:</translation>
    </message>
    <message>
        <source>Text lower left:</source>
        <translation>Texto abajo a la izquierda:</translation>
    </message>
    <message>
        <source>Text lower right:</source>
        <translation>Texto abajo a la derecha:</translation>
    </message>
    <message>
        <source>Close the dialog</source>
        <translation>Cerrar el diálogo</translation>
    </message>
    <message>
        <source>Open file</source>
        <translation>Abrir archivo</translation>
    </message>
    <message>
        <source>Point names (*.txt)</source>
        <translation>Nombres de puntos (*.txt)</translation>
    </message>
    <message>
        <source>Save file</source>
        <translation>Guardar archivo</translation>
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
        <translation>Configuración</translation>
    </message>
    <message>
        <source>Select directory</source>
        <translation>Seleccionar carpeta</translation>
    </message>
    <message>
        <source>Reset to default</source>
        <translation>Restablecer valor predeterminado</translation>
    </message>
    <message>
        <source>Common settings</source>
        <translation>Configuración general</translation>
    </message>
    <message>
        <source>Language:</source>
        <translation>Idioma:</translation>
    </message>
    <message>
        <source>English</source>
        <translation>Inglés</translation>
    </message>
    <message>
        <source>German</source>
        <translation>Alemán</translation>
    </message>
    <message>
        <source>French</source>
        <translation>Francés</translation>
    </message>
    <message>
        <source>Italian</source>
        <translation>Italiano</translation>
    </message>
    <message>
        <source>Japanese</source>
        <translation>Japonés</translation>
    </message>
    <message>
        <source>Spanish</source>
        <translation>Español</translation>
    </message>
    <message>
        <source>Polish</source>
        <translation>Polaco</translation>
    </message>
    <message>
        <source>Russian</source>
        <translation>Ruso</translation>
    </message>
    <message>
        <source>Chinese</source>
        <translation>Chino</translation>
    </message>
    <message>
        <source>Korean</source>
        <translation>Coreano</translation>
    </message>
    <message>
        <source>To change the language you have to restart ORQ Crest.</source>
        <translation>Para cambiar el idioma debe reiniciar ORQ Crest.</translation>
    </message>
    <message>
        <source>Theme:</source>
        <translation>Tema:</translation>
    </message>
    <message>
        <source>Dark</source>
        <translation>Oscuro</translation>
    </message>
    <message>
        <source>Light</source>
        <translation>Claro</translation>
    </message>
    <message>
        <source>Project path:</source>
        <translation>Ruta de proyectos:</translation>
    </message>
    <message>
        <source>If project already exists:</source>
        <translation>Si el proyecto ya existe:</translation>
    </message>
    <message>
        <source>Show message</source>
        <translation>Mostrar mensaje</translation>
    </message>
    <message>
        <source>Always overwrite</source>
        <translation>Sobrescribir siempre</translation>
    </message>
    <message>
        <source>K5 Crest:</source>
        <translation>K5 Crest:</translation>
    </message>
    <message>
        <source>Lock user interface</source>
        <translation>Bloquear la interfaz</translation>
    </message>
    <message>
        <source>Units and decimal places</source>
        <translation>Unidades y decimales</translation>
    </message>
    <message>
        <source>Data unit:</source>
        <translation>Unidad de datos:</translation>
    </message>
    <message>
        <source>Angle unit:</source>
        <translation>Unidad angular:</translation>
    </message>
    <message>
        <source>Degree</source>
        <translation>Grado</translation>
    </message>
    <message>
        <source>Gon</source>
        <translation>Gon</translation>
    </message>
    <message>
        <source>Rad</source>
        <translation>Radián</translation>
    </message>
    <message>
        <source>Decimals of data:</source>
        <translation>Decimales de datos:</translation>
    </message>
    <message>
        <source>Decimals of angles:</source>
        <translation>Decimales de ángulos:</translation>
    </message>
    <message>
        <source>Show target diameters:</source>
        <translation>Mostrar diámetros de dianas:</translation>
    </message>
    <message>
        <source>Backup</source>
        <translation>Copia de seguridad</translation>
    </message>
    <message>
        <source>Backup measurement images:</source>
        <translation>Copia de seguridad de imágenes de medición:</translation>
    </message>
    <message>
        <source>Image backup path:</source>
        <translation>Ruta de copia de imágenes:</translation>
    </message>
    <message>
        <source>Close the dialog</source>
        <translation>Cerrar el diálogo</translation>
    </message>
    <message>
        <source>Select project directory</source>
        <translation>Seleccionar carpeta de proyectos</translation>
    </message>
    <message>
        <source>Select image backup directory</source>
        <translation>Seleccionar carpeta de copia de imágenes</translation>
    </message>
</context>
<context>
    <name>QtListReferencesDA</name>
    <message>
        <source>Delete</source>
        <translation>Eliminar</translation>
    </message>
</context>
<context>
    <name>QtZephDemoDA</name>
    <message>
        <source>Edit</source>
        <translation>Editar</translation>
    </message>
    <message>
        <source>Commit</source>
        <translation>Confirmar</translation>
    </message>
    <message>
        <source>Rollback</source>
        <translation>Revertir</translation>
    </message>
</context>
<context>
    <name>cORQ_WgComponentGallery</name>
    <message>
        <source>Templates</source>
        <translation>Plantillas</translation>
    </message>
    <message>
        <source>Cameras</source>
        <translation>Cámaras</translation>
    </message>
    <message>
        <source>References</source>
        <translation>Referencias</translation>
    </message>
    <message>
        <source>Scales</source>
        <translation>Escalas</translation>
    </message>
    <message>
        <source>Adapters</source>
        <translation>Adaptadores</translation>
    </message>
    <message>
        <source>CodeMaker</source>
        <translation>CodeMaker</translation>
    </message>
    <message>
        <source>Settings</source>
        <translation>Configuración</translation>
    </message>
    <message>
        <source>About ORQ Crest</source>
        <translation>Acerca de ORQ Crest</translation>
    </message>
</context>
<context>
    <name>cORQ_DlgComponentGallery</name>
    <message>
        <source>Component gallery</source>
        <translation>Galería de componentes</translation>
    </message>
</context>
<context>
    <name>cORQ_WgBase</name>
    <message>
        <source>Search</source>
        <translation>Buscar</translation>
    </message>
    <message>
        <source>List view</source>
        <translation>Vista de lista</translation>
    </message>
    <message>
        <source>Icon view</source>
        <translation>Vista de iconos</translation>
    </message>
    <message>
        <source>Information</source>
        <translation>Información</translation>
    </message>
    <message>
        <source>Edit the %1</source>
        <translation>Editar %1</translation>
    </message>
    <message>
        <source>Duplicate the %1</source>
        <translation>Duplicar %1</translation>
    </message>
    <message>
        <source>Delete the %1</source>
        <translation>Eliminar %1</translation>
    </message>
    <message>
        <source>Create new %1</source>
        <translation>Crear %1</translation>
    </message>
    <message>
        <source>Import</source>
        <translation>Importar</translation>
    </message>
    <message>
        <source>Export</source>
        <translation>Exportar</translation>
    </message>
    <message>
        <source>Close the dialog</source>
        <translation>Cerrar el diálogo</translation>
    </message>
</context>
<context>
    <name>cORQ_WgCameras</name>
    <message>
        <source>Camera</source>
        <translation>Cámara</translation>
    </message>
    <message>
        <source>Cameras</source>
        <translation>Cámaras</translation>
    </message>
</context>
<context>
    <name>cORQ_WgScales</name>
    <message>
        <source>Scale</source>
        <translation>Escala</translation>
    </message>
    <message>
        <source>Scales</source>
        <translation>Escalas</translation>
    </message>
</context>
<context>
    <name>cORQ_WgTemplates</name>
    <message>
        <source>Template</source>
        <translation>Plantilla</translation>
    </message>
    <message>
        <source>Templates</source>
        <translation>Plantillas</translation>
    </message>
</context>
<context>
    <name>cORQ_WgReferences</name>
    <message>
        <source>Reference</source>
        <translation>Referencia</translation>
    </message>
    <message>
        <source>References</source>
        <translation>Referencias</translation>
    </message>
</context>
<context>
    <name>cORQ_WgAdapters</name>
    <message>
        <source>Adapter</source>
        <translation>Adaptador</translation>
    </message>
    <message>
        <source>Adapters</source>
        <translation>Adaptadores</translation>
    </message>
    <message>
        <source>Import</source>
        <translation>Importar</translation>
    </message>
    <message>
        <source>Export</source>
        <translation>Exportar</translation>
    </message>
    <message>
        <source>Close the dialog</source>
        <translation>Cerrar el diálogo</translation>
    </message>
</context>
</TS>
