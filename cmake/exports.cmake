# The surface of every plug-in: the entry points a host may find in it, one
# row a plug-in. Each plug-in (qs_library MODULE) gets the test
# exports.<target>, which fails when the library exports anything else, or
# when it has no row here.
set(qs_translator_entries InitTranslator GetTranslatorObject UninitTranslator)
set(qs_translator_ex_entries ${qs_translator_entries} InitTranslatorEx RemoveTranslator SelfDiagnose)
set(qs_language_entries qsResourceTable)
set(qs_com_entries DllGetClassObject DllRegisterServer DllUnregisterServer DllCanUnloadNow)
set(qs_mapi_entries MAPILogon MAPILogoff MAPISendMail MAPISendDocuments MAPIFindNext MAPIReadMail MAPISaveMail
  MAPIDeleteMail MAPIFreeBuffer MAPIAddress MAPIDetails MAPIResolveName)
set(qs_filter_entries FF_Init FF_ToPcFormat FF_ToTermFormat FF_ToPcNameChg FF_Uninit)

set(qs_exports_FakeTrans ${qs_translator_entries})
set(qs_exports_FakeTrans2 ${qs_translator_entries})
set(qs_exports_FakeTransNoInit ${qs_translator_entries})
set(qs_exports_FakeTransNoObject ${qs_translator_entries})
set(qs_exports_FakeTransNoUninit ${qs_translator_entries})
set(qs_exports_PCOrganiser ${qs_translator_entries})
set(qs_exports_TlvDaskHost ${qs_translator_entries} GetMachineInfo)
set(qs_exports_VTRANS ${qs_translator_entries})
# The connection translator: the outside sync server's entries (its host
# binds them by name), no InitTranslator.
set(qs_exports_qstDask InitTranslatorEx GetTranslatorObject UninitTranslator RemoveTranslator TranslatorSettings
  EnumerateAppInfo Diagnose CheckSyncCondition GetMachineInfo)
set(qs_exports_qstEUD ${qs_translator_ex_entries})
set(qs_exports_qstOE ${qs_translator_ex_entries})
set(qs_exports_QuenSync ${qs_com_entries} QuenSyncUseEngine)
set(qs_exports_WebFetch ${qs_com_entries})
# The tests set its failures through SimpleMapiInjectResult.
set(qs_exports_EUMAPI32 ${qs_mapi_entries} SimpleMapiInjectResult)
set(qs_exports_StethixTestFilter ${qs_filter_entries})
set(qs_exports_StethixTestFilterNoUninit ${qs_filter_entries})
set(qs_exports_Probe ProbeAdd ProbeAlpha ProbeZeta Probe_under probeLower ProbeUnlisted qsExportOrdinalNames)
set(qs_exports_ComProbe DllGetClassObject DllRegisterServer DllUnregisterServer ComProbeLiveObjects)
foreach(language ResourceProbe  qslSvnEN qslDaskEN qslVWebEN qslDaskTest qslEUDTest qslOETest qslProbeEN qslLangProbeEN)
  set(qs_exports_${language} ${qs_language_entries})
endforeach()

get_property(qs_plugins GLOBAL PROPERTY QS_PLUGINS)
foreach(plugin ${qs_plugins})
  string(JOIN "," entries ${qs_exports_${plugin}})
  add_test(NAME exports.${plugin}
    COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} -DLIBRARY=$<TARGET_FILE:${plugin}> "-DENTRIES=${entries}"
            -P ${CMAKE_CURRENT_LIST_DIR}/check_exports.cmake)
endforeach()
