; The Windows installer: the programs and what they need into one folder,
; a Start-menu entry, "Open with" for .csv files and an uninstaller.
; makensis -DVERSION=0.43 -DSTAGE=folder-with-the-files -DOUTFILE=setup.exe zerbilo.nsi
Target amd64-unicode
SetCompressor /SOLID lzma

Name "Zerbilo ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\Zerbilo"
InstallDirRegKey HKLM "Software\Zerbilo" "InstallDir"
RequestExecutionLevel admin
LicenseData "${STAGE}/LICENSE.txt"
LoadLanguageFile "${NSISDIR}/Contrib/Language files/Japanese.nlf"
LoadLanguageFile "${NSISDIR}/Contrib/Language files/English.nlf"

Page license
Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Zerbilo"
!define APP_KEY "Software\Classes\Applications\zerbilo.exe"

Function .onInit
  SetRegView 64
FunctionEnd

Function un.onInit
  SetRegView 64
FunctionEnd

Section "Zerbilo"
  SetOutPath "$INSTDIR"
  File /r "${STAGE}/*"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  WriteRegStr HKLM "Software\Zerbilo" "InstallDir" "$INSTDIR"

  SetShellVarContext all
  CreateShortcut "$SMPROGRAMS\Zerbilo.lnk" "$INSTDIR\zerbilo.exe"

  ; "Open with" for .csv: the application and the file type it opens.
  WriteRegStr HKLM "${APP_KEY}" "FriendlyAppName" "Zerbilo"
  WriteRegStr HKLM "${APP_KEY}\SupportedTypes" ".csv" ""
  WriteRegStr HKLM "${APP_KEY}\shell\open\command" "" '"$INSTDIR\zerbilo.exe" "%1"'
  WriteRegStr HKLM "Software\Classes\.csv\OpenWithList\zerbilo.exe" "" ""

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "Zerbilo"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "the Zerbilo developers"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\zerbilo.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
  SetShellVarContext all
  Delete "$SMPROGRAMS\Zerbilo.lnk"
  DeleteRegKey HKLM "${APP_KEY}"
  DeleteRegKey HKLM "Software\Classes\.csv\OpenWithList\zerbilo.exe"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  DeleteRegKey HKLM "Software\Zerbilo"
  ; Only what the installer put there (the list is made with the package).
  !include "${STAGE}.files.nsh"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
SectionEnd
