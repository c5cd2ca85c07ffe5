<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ko">
<context>
    <name>cORQ_AboutLabel</name>
    <message>
        <source>Version %1</source>
        <translation>버전 %1</translation>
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
        <translation>선택한 포인트 크기와 용지 형식으로는 페이지에 타깃이 들어가지 않습니다.</translation>
    </message>
    <message>
        <source>Coded targets of this kind exist only for the numbers 1 to %1.</source>
        <translation>이 종류의 코드 타깃은 번호 1부터 %1까지만 있습니다.</translation>
    </message>
    <message>
        <source>The creation of the PS - File failed!</source>
        <translation>PS 파일을 만들지 못했습니다!</translation>
    </message>
    <message>
        <source>Not every page of the coded targets could be written.</source>
        <translation>코드 타깃의 일부 페이지를 쓸 수 없었습니다.</translation>
    </message>
</context>
<context>
    <name>cORQ_Instance</name>
    <message>
        <source>Millimeter</source>
        <translation>밀리미터</translation>
    </message>
    <message>
        <source>Centimeter</source>
        <translation>센티미터</translation>
    </message>
    <message>
        <source>Decimeter</source>
        <translation>데시미터</translation>
    </message>
    <message>
        <source>Meter</source>
        <translation>미터</translation>
    </message>
    <message>
        <source>Inch</source>
        <translation>인치</translation>
    </message>
    <message>
        <source>Feet</source>
        <translation>피트</translation>
    </message>
    <message>
        <source>Yard</source>
        <translation>야드</translation>
    </message>
</context>
<context>
    <name>cORQ_WgAbout</name>
    <message>
        <source>Close the dialog</source>
        <translation>대화 상자 닫기</translation>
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
        <translation>설정</translation>
    </message>
    <message>
        <source>Bitcode of targets:</source>
        <translation>타깃 비트 코드:</translation>
    </message>
    <message>
        <source>12 - Bit (2 - 147)</source>
        <translation>12비트 (2 - 147)</translation>
    </message>
    <message>
        <source>14 - Bit (2 - 516)</source>
        <translation>14비트 (2 - 516)</translation>
    </message>
    <message>
        <source>20 - Bit (2 - %1)</source>
        <translation>20비트 (2 - %1)</translation>
    </message>
    <message>
        <source>Specify target range:</source>
        <translation>타깃 범위 지정:</translation>
    </message>
    <message>
        <source>From:</source>
        <translation>시작:</translation>
    </message>
    <message>
        <source>to:</source>
        <translation>끝:</translation>
    </message>
    <message>
        <source>Point size [mm]:</source>
        <translation>포인트 크기 [mm]:</translation>
    </message>
    <message>
        <source>Center point size [mm]:</source>
        <translation>중심점 크기 [mm]:</translation>
    </message>
    <message>
        <source>Paper format:</source>
        <translation>용지 형식:</translation>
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
        <translation>Zweckform J8177 (99.1 x 42.3 mm)</translation>
    </message>
    <message>
        <source>Herma 5056 (96,5 x 42,3 mm)</source>
        <translation>Herma 5056 (96.5 x 42.3 mm)</translation>
    </message>
    <message>
        <source>user defined</source>
        <translation>사용자 정의</translation>
    </message>
    <message>
        <source>Paper size [mm]:</source>
        <translation>용지 크기 [mm]:</translation>
    </message>
    <message>
        <source>Width:</source>
        <translation>너비:</translation>
    </message>
    <message>
        <source>Height:</source>
        <translation>높이:</translation>
    </message>
    <message>
        <source>Printer Border [mm]:</source>
        <translation>프린터 여백 [mm]:</translation>
    </message>
    <message>
        <source>Inverse targets</source>
        <translation>반전 타깃</translation>
    </message>
    <message>
        <source>Create retro targets</source>
        <translation>재귀 반사 타깃 만들기</translation>
    </message>
    <message>
        <source>Inscriptions</source>
        <translation>문구</translation>
    </message>
    <message>
        <source>Import names from file:</source>
        <translation>파일에서 이름 가져오기:</translation>
    </message>
    <message>
        <source>Text upper right:</source>
        <translation>오른쪽 위 텍스트:</translation>
    </message>
    <message>
        <source>Text lower left:</source>
        <translation>왼쪽 아래 텍스트:</translation>
    </message>
    <message>
        <source>Text lower right:</source>
        <translation>오른쪽 아래 텍스트:</translation>
    </message>
    <message>
        <source>Close the dialog</source>
        <translation>대화 상자 닫기</translation>
    </message>
    <message>
        <source>Open file</source>
        <translation>파일 열기</translation>
    </message>
    <message>
        <source>Point names (*.txt)</source>
        <translation>점 이름 (*.txt)</translation>
    </message>
    <message>
        <source>Save file</source>
        <translation>파일 저장</translation>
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
        <translation>설정</translation>
    </message>
    <message>
        <source>Select directory</source>
        <translation>폴더 선택</translation>
    </message>
    <message>
        <source>Reset to default</source>
        <translation>기본값으로 재설정</translation>
    </message>
    <message>
        <source>Common settings</source>
        <translation>일반 설정</translation>
    </message>
    <message>
        <source>Language:</source>
        <translation>언어:</translation>
    </message>
    <message>
        <source>English</source>
        <translation>영어</translation>
    </message>
    <message>
        <source>German</source>
        <translation>독일어</translation>
    </message>
    <message>
        <source>French</source>
        <translation>프랑스어</translation>
    </message>
    <message>
        <source>Italian</source>
        <translation>이탈리아어</translation>
    </message>
    <message>
        <source>Japanese</source>
        <translation>일본어</translation>
    </message>
    <message>
        <source>Spanish</source>
        <translation>스페인어</translation>
    </message>
    <message>
        <source>Polish</source>
        <translation>폴란드어</translation>
    </message>
    <message>
        <source>Russian</source>
        <translation>러시아어</translation>
    </message>
    <message>
        <source>Chinese</source>
        <translation>중국어</translation>
    </message>
    <message>
        <source>Korean</source>
        <translation>한국어</translation>
    </message>
    <message>
        <source>To change the language you have to restart ORQ Crest.</source>
        <translation>언어를 바꾸려면 ORQ Crest를 다시 시작해야 합니다.</translation>
    </message>
    <message>
        <source>Theme:</source>
        <translation>테마:</translation>
    </message>
    <message>
        <source>Dark</source>
        <translation>어둡게</translation>
    </message>
    <message>
        <source>Light</source>
        <translation>밝게</translation>
    </message>
    <message>
        <source>Project path:</source>
        <translation>프로젝트 경로:</translation>
    </message>
    <message>
        <source>If project already exists:</source>
        <translation>프로젝트가 이미 있으면:</translation>
    </message>
    <message>
        <source>Show message</source>
        <translation>메시지 표시</translation>
    </message>
    <message>
        <source>Always overwrite</source>
        <translation>항상 덮어쓰기</translation>
    </message>
    <message>
        <source>K5 Crest:</source>
        <translation>K5 Crest:</translation>
    </message>
    <message>
        <source>Lock user interface</source>
        <translation>사용자 인터페이스 잠금</translation>
    </message>
    <message>
        <source>Units and decimal places</source>
        <translation>단위와 소수 자릿수</translation>
    </message>
    <message>
        <source>Data unit:</source>
        <translation>데이터 단위:</translation>
    </message>
    <message>
        <source>Angle unit:</source>
        <translation>각도 단위:</translation>
    </message>
    <message>
        <source>Degree</source>
        <translation>도</translation>
    </message>
    <message>
        <source>Gon</source>
        <translation>그라드</translation>
    </message>
    <message>
        <source>Rad</source>
        <translation>라디안</translation>
    </message>
    <message>
        <source>Decimals of data:</source>
        <translation>데이터 소수 자릿수:</translation>
    </message>
    <message>
        <source>Decimals of angles:</source>
        <translation>각도 소수 자릿수:</translation>
    </message>
    <message>
        <source>Show target diameters:</source>
        <translation>타깃 지름 표시:</translation>
    </message>
    <message>
        <source>Backup</source>
        <translation>백업</translation>
    </message>
    <message>
        <source>Backup measurement images:</source>
        <translation>측정 이미지 백업:</translation>
    </message>
    <message>
        <source>Image backup path:</source>
        <translation>이미지 백업 경로:</translation>
    </message>
    <message>
        <source>Close the dialog</source>
        <translation>대화 상자 닫기</translation>
    </message>
    <message>
        <source>Select project directory</source>
        <translation>프로젝트 폴더 선택</translation>
    </message>
    <message>
        <source>Select image backup directory</source>
        <translation>이미지 백업 폴더 선택</translation>
    </message>
</context>
<context>
    <name>QtListReferencesDA</name>
    <message>
        <source>Delete</source>
        <translation>삭제</translation>
    </message>
</context>
<context>
    <name>QtZephDemoDA</name>
    <message>
        <source>Edit</source>
        <translation>편집</translation>
    </message>
    <message>
        <source>Commit</source>
        <translation>확정</translation>
    </message>
    <message>
        <source>Rollback</source>
        <translation>되돌리기</translation>
    </message>
</context>
<context>
    <name>cORQ_WgComponentGallery</name>
    <message>
        <source>Templates</source>
        <translation>템플릿</translation>
    </message>
    <message>
        <source>Cameras</source>
        <translation>카메라</translation>
    </message>
    <message>
        <source>References</source>
        <translation>기준</translation>
    </message>
    <message>
        <source>Scales</source>
        <translation>스케일</translation>
    </message>
    <message>
        <source>Adapters</source>
        <translation>어댑터</translation>
    </message>
    <message>
        <source>CodeMaker</source>
        <translation>CodeMaker</translation>
    </message>
    <message>
        <source>Settings</source>
        <translation>설정</translation>
    </message>
    <message>
        <source>About ORQ Crest</source>
        <translation>ORQ Crest 정보</translation>
    </message>
</context>
<context>
    <name>cORQ_DlgComponentGallery</name>
    <message>
        <source>Component gallery</source>
        <translation>구성 요소 갤러리</translation>
    </message>
</context>
<context>
    <name>cORQ_WgBase</name>
    <message>
        <source>Search</source>
        <translation>검색</translation>
    </message>
    <message>
        <source>List view</source>
        <translation>목록 보기</translation>
    </message>
    <message>
        <source>Icon view</source>
        <translation>아이콘 보기</translation>
    </message>
    <message>
        <source>Information</source>
        <translation>정보</translation>
    </message>
    <message>
        <source>Edit the %1</source>
        <translation>%1 편집</translation>
    </message>
    <message>
        <source>Duplicate the %1</source>
        <translation>%1 복제</translation>
    </message>
    <message>
        <source>Delete the %1</source>
        <translation>%1 삭제</translation>
    </message>
    <message>
        <source>Create new %1</source>
        <translation>새 %1 만들기</translation>
    </message>
    <message>
        <source>Import</source>
        <translation>가져오기</translation>
    </message>
    <message>
        <source>Export</source>
        <translation>내보내기</translation>
    </message>
    <message>
        <source>Close the dialog</source>
        <translation>대화 상자 닫기</translation>
    </message>
</context>
<context>
    <name>cORQ_WgCameras</name>
    <message>
        <source>Camera</source>
        <translation>카메라</translation>
    </message>
    <message>
        <source>Cameras</source>
        <translation>카메라</translation>
    </message>
</context>
<context>
    <name>cORQ_WgScales</name>
    <message>
        <source>Scale</source>
        <translation>스케일</translation>
    </message>
    <message>
        <source>Scales</source>
        <translation>스케일</translation>
    </message>
</context>
<context>
    <name>cORQ_WgTemplates</name>
    <message>
        <source>Template</source>
        <translation>템플릿</translation>
    </message>
    <message>
        <source>Templates</source>
        <translation>템플릿</translation>
    </message>
</context>
<context>
    <name>cORQ_WgReferences</name>
    <message>
        <source>Reference</source>
        <translation>기준</translation>
    </message>
    <message>
        <source>References</source>
        <translation>기준</translation>
    </message>
</context>
<context>
    <name>cORQ_WgAdapters</name>
    <message>
        <source>Adapter</source>
        <translation>어댑터</translation>
    </message>
    <message>
        <source>Adapters</source>
        <translation>어댑터</translation>
    </message>
    <message>
        <source>Import</source>
        <translation>가져오기</translation>
    </message>
    <message>
        <source>Export</source>
        <translation>내보내기</translation>
    </message>
    <message>
        <source>Close the dialog</source>
        <translation>대화 상자 닫기</translation>
    </message>
</context>
</TS>
