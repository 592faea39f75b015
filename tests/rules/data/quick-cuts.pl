% Added by the command-line effects test: a short meeting meets every cut-out,
% board and inset sooner: shorter shots, the presentation from the first second
% and no finish.
:- retractall(rule_configuration(c_anti_quick, _, _)).
:- assertz(rule_configuration(c_anti_quick, 400, 800)).
:- retractall(rule_configuration(c_intro_physical)).
:- retractall(rule_configuration(c_intro_virtual_supress)).
:- assertz(rule_configuration(m_intro_presentation, 1000)).
:- retractall(rule_configuration(m_presentation_finish, _)).
