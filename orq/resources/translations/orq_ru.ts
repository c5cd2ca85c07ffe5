<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ru">
<context>
    <name>cORQ_AboutLabel</name>
    <message>
        <source>Version %1</source>
        <translation>Версия %1</translation>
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
        <translation>При выбранном размере точки и формате бумаги ни одна марка не помещается на странице.</translation>
    </message>
    <message>
        <source>Coded targets of this kind exist only for the numbers 1 to %1.</source>
        <translation>Кодированные марки этого вида существуют только для номеров от 1 до %1.</translation>
    </message>
    <message>
        <source>The creation of the PS - File failed!</source>
        <translation>Не удалось создать файл PS!</translation>
    </message>
    <message>
        <source>Not every page of the coded targets could be written.</source>
        <translation>Не все страницы кодированных марок удалось записать.</translation>
    </message>
</context>
<context>
    <name>cORQ_Instance</name>
    <message>
        <source>Millimeter</source>
        <translation>Миллиметр</translation>
    </message>
    <message>
        <source>Centimeter</source>
        <translation>Сантиметр</translation>
    </message>
    <message>
        <source>Decimeter</source>
        <translation>Дециметр</translation>
    </message>
    <message>
        <source>Meter</source>
        <translation>Метр</translation>
    </message>
    <message>
        <source>Inch</source>
        <translation>Дюйм</translation>
    </message>
    <message>
        <source>Feet</source>
        <translation>Фут</translation>
    </message>
    <message>
        <source>Yard</source>
        <translation>Ярд</translation>
    </message>
</context>
<context>
    <name>cORQ_WgAbout</name>
    <message>
        <source>Close the dialog</source>
        <translation>Закрыть диалог</translation>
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
        <translation>Настройки</translation>
    </message>
    <message>
        <source>Bitcode of targets:</source>
        <translation>Битовый код марок:</translation>
    </message>
    <message>
        <source>12 - Bit (2 - 147)</source>
        <translation>12 бит (2 - 147)</translation>
    </message>
    <message>
        <source>14 - Bit (2 - 516)</source>
        <translation>14 бит (2 - 516)</translation>
    </message>
    <message>
        <source>20 - Bit (2 - %1)</source>
        <translation>20 бит (2 - %1)</translation>
    </message>
    <message>
        <source>Specify target range:</source>
        <translation>Задать диапазон марок:</translation>
    </message>
    <message>
        <source>From:</source>
        <translation>От:</translation>
    </message>
    <message>
        <source>to:</source>
        <translation>до:</translation>
    </message>
    <message>
        <source>Point size [mm]:</source>
        <translation>Размер точки [мм]:</translation>
    </message>
    <message>
        <source>Center point size [mm]:</source>
        <translation>Размер центральной точки [мм]:</translation>
    </message>
    <message>
        <source>Paper format:</source>
        <translation>Формат бумаги:</translation>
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
        <translation>Zweckform J8177 (99,1 x 42,3 мм)</translation>
    </message>
    <message>
        <source>Herma 5056 (96,5 x 42,3 mm)</source>
        <translation>Herma 5056 (96,5 x 42,3 мм)</translation>
    </message>
    <message>
        <source>user defined</source>
        <translation>пользовательский</translation>
    </message>
    <message>
        <source>Paper size [mm]:</source>
        <translation>Размер бумаги [мм]:</translation>
    </message>
    <message>
        <source>Width:</source>
        <translation>Ширина:</translation>
    </message>
    <message>
        <source>Height:</source>
        <translation>Высота:</translation>
    </message>
    <message>
        <source>Printer Border [mm]:</source>
        <translation>Поля принтера [мм]:</translation>
    </message>
    <message>
        <source>Inverse targets</source>
        <translation>Инверсные марки</translation>
    </message>
    <message>
        <source>Create retro targets</source>
        <translation>Создать световозвращающие марки</translation>
    </message>
    <message>
        <source>Inscriptions</source>
        <translation>Надписи</translation>
    </message>
    <message>
        <source>Import names from file:</source>
        <translation>Импорт имён из файла:</translation>
    </message>
    <message>
        <source>Text upper right:</source>
        <translation>Текст вверху справа:</translation>
    </message>
    <message>
        <source>Text lower left:</source>
        <translation>Текст внизу слева:</translation>
    </message>
    <message>
        <source>Text lower right:</source>
        <translation>Текст внизу справа:</translation>
    </message>
    <message>
        <source>Close the dialog</source>
        <translation>Закрыть диалог</translation>
    </message>
    <message>
        <source>Open file</source>
        <translation>Открыть файл</translation>
    </message>
    <message>
        <source>Point names (*.txt)</source>
        <translation>Имена точек (*.txt)</translation>
    </message>
    <message>
        <source>Save file</source>
        <translation>Сохранить файл</translation>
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
        <translation>Настройки</translation>
    </message>
    <message>
        <source>Select directory</source>
        <translation>Выбрать папку</translation>
    </message>
    <message>
        <source>Reset to default</source>
        <translation>Сбросить по умолчанию</translation>
    </message>
    <message>
        <source>Common settings</source>
        <translation>Общие настройки</translation>
    </message>
    <message>
        <source>Language:</source>
        <translation>Язык:</translation>
    </message>
    <message>
        <source>English</source>
        <translation>Английский</translation>
    </message>
    <message>
        <source>German</source>
        <translation>Немецкий</translation>
    </message>
    <message>
        <source>French</source>
        <translation>Французский</translation>
    </message>
    <message>
        <source>Italian</source>
        <translation>Итальянский</translation>
    </message>
    <message>
        <source>Japanese</source>
        <translation>Японский</translation>
    </message>
    <message>
        <source>Spanish</source>
        <translation>Испанский</translation>
    </message>
    <message>
        <source>Polish</source>
        <translation>Польский</translation>
    </message>
    <message>
        <source>Russian</source>
        <translation>Русский</translation>
    </message>
    <message>
        <source>Chinese</source>
        <translation>Китайский</translation>
    </message>
    <message>
        <source>Korean</source>
        <translation>Корейский</translation>
    </message>
    <message>
        <source>To change the language you have to restart ORQ Crest.</source>
        <translation>Чтобы сменить язык, перезапустите ORQ Crest.</translation>
    </message>
    <message>
        <source>Theme:</source>
        <translation>Тема:</translation>
    </message>
    <message>
        <source>Dark</source>
        <translation>Тёмная</translation>
    </message>
    <message>
        <source>Light</source>
        <translation>Светлая</translation>
    </message>
    <message>
        <source>Project path:</source>
        <translation>Папка проектов:</translation>
    </message>
    <message>
        <source>If project already exists:</source>
        <translation>Если проект уже существует:</translation>
    </message>
    <message>
        <source>Show message</source>
        <translation>Показать сообщение</translation>
    </message>
    <message>
        <source>Always overwrite</source>
        <translation>Всегда перезаписывать</translation>
    </message>
    <message>
        <source>K5 Crest:</source>
        <translation>K5 Crest:</translation>
    </message>
    <message>
        <source>Lock user interface</source>
        <translation>Заблокировать интерфейс</translation>
    </message>
    <message>
        <source>Units and decimal places</source>
        <translation>Единицы и знаки после запятой</translation>
    </message>
    <message>
        <source>Data unit:</source>
        <translation>Единица данных:</translation>
    </message>
    <message>
        <source>Angle unit:</source>
        <translation>Единица углов:</translation>
    </message>
    <message>
        <source>Degree</source>
        <translation>Градус</translation>
    </message>
    <message>
        <source>Gon</source>
        <translation>Гон</translation>
    </message>
    <message>
        <source>Rad</source>
        <translation>Радиан</translation>
    </message>
    <message>
        <source>Decimals of data:</source>
        <translation>Знаков после запятой (данные):</translation>
    </message>
    <message>
        <source>Decimals of angles:</source>
        <translation>Знаков после запятой (углы):</translation>
    </message>
    <message>
        <source>Show target diameters:</source>
        <translation>Показывать диаметры марок:</translation>
    </message>
    <message>
        <source>Backup</source>
        <translation>Резервная копия</translation>
    </message>
    <message>
        <source>Backup measurement images:</source>
        <translation>Резервировать снимки измерений:</translation>
    </message>
    <message>
        <source>Image backup path:</source>
        <translation>Папка резервных снимков:</translation>
    </message>
    <message>
        <source>Close the dialog</source>
        <translation>Закрыть диалог</translation>
    </message>
    <message>
        <source>Select project directory</source>
        <translation>Выбрать папку проектов</translation>
    </message>
    <message>
        <source>Select image backup directory</source>
        <translation>Выбрать папку резервных снимков</translation>
    </message>
</context>
<context>
    <name>QtListReferencesDA</name>
    <message>
        <source>Delete</source>
        <translation>Удалить</translation>
    </message>
</context>
<context>
    <name>QtZephDemoDA</name>
    <message>
        <source>Edit</source>
        <translation>Изменить</translation>
    </message>
    <message>
        <source>Commit</source>
        <translation>Применить</translation>
    </message>
    <message>
        <source>Rollback</source>
        <translation>Откатить</translation>
    </message>
</context>
<context>
    <name>cORQ_WgComponentGallery</name>
    <message>
        <source>Templates</source>
        <translation>Шаблоны</translation>
    </message>
    <message>
        <source>Cameras</source>
        <translation>Камеры</translation>
    </message>
    <message>
        <source>References</source>
        <translation>Опорные точки</translation>
    </message>
    <message>
        <source>Scales</source>
        <translation>Масштабы</translation>
    </message>
    <message>
        <source>Adapters</source>
        <translation>Адаптеры</translation>
    </message>
    <message>
        <source>CodeMaker</source>
        <translation>CodeMaker</translation>
    </message>
    <message>
        <source>Settings</source>
        <translation>Настройки</translation>
    </message>
    <message>
        <source>About ORQ Crest</source>
        <translation>О программе ORQ Crest</translation>
    </message>
</context>
<context>
    <name>cORQ_DlgComponentGallery</name>
    <message>
        <source>Component gallery</source>
        <translation>Галерея компонентов</translation>
    </message>
</context>
<context>
    <name>cORQ_WgBase</name>
    <message>
        <source>Search</source>
        <translation>Поиск</translation>
    </message>
    <message>
        <source>List view</source>
        <translation>Список</translation>
    </message>
    <message>
        <source>Icon view</source>
        <translation>Значки</translation>
    </message>
    <message>
        <source>Information</source>
        <translation>Сведения</translation>
    </message>
    <message>
        <source>Edit the %1</source>
        <translation>Изменить: %1</translation>
    </message>
    <message>
        <source>Duplicate the %1</source>
        <translation>Дублировать: %1</translation>
    </message>
    <message>
        <source>Delete the %1</source>
        <translation>Удалить: %1</translation>
    </message>
    <message>
        <source>Create new %1</source>
        <translation>Создать: %1</translation>
    </message>
    <message>
        <source>Import</source>
        <translation>Импорт</translation>
    </message>
    <message>
        <source>Export</source>
        <translation>Экспорт</translation>
    </message>
    <message>
        <source>Close the dialog</source>
        <translation>Закрыть окно</translation>
    </message>
</context>
<context>
    <name>cORQ_WgCameras</name>
    <message>
        <source>Camera</source>
        <translation>Камера</translation>
    </message>
    <message>
        <source>Cameras</source>
        <translation>Камеры</translation>
    </message>
</context>
<context>
    <name>cORQ_WgScales</name>
    <message>
        <source>Scale</source>
        <translation>Масштаб</translation>
    </message>
    <message>
        <source>Scales</source>
        <translation>Масштабы</translation>
    </message>
</context>
<context>
    <name>cORQ_WgTemplates</name>
    <message>
        <source>Template</source>
        <translation>Шаблон</translation>
    </message>
    <message>
        <source>Templates</source>
        <translation>Шаблоны</translation>
    </message>
</context>
<context>
    <name>cORQ_WgReferences</name>
    <message>
        <source>Reference</source>
        <translation>Опорный набор</translation>
    </message>
    <message>
        <source>References</source>
        <translation>Опорные точки</translation>
    </message>
</context>
<context>
    <name>cORQ_WgAdapters</name>
    <message>
        <source>Adapter</source>
        <translation>Адаптер</translation>
    </message>
    <message>
        <source>Adapters</source>
        <translation>Адаптеры</translation>
    </message>
    <message>
        <source>Import</source>
        <translation>Импорт</translation>
    </message>
    <message>
        <source>Export</source>
        <translation>Экспорт</translation>
    </message>
    <message>
        <source>Close the dialog</source>
        <translation>Закрыть окно</translation>
    </message>
</context>
</TS>
