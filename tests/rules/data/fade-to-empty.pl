% Added after the default configuration by the effects test: the older fade to
% and from the empty camera.
:- assertz(rule_configuration(o_summarization_fadeX, 1000)).
:- assertz(rule_configuration(c_summarization2, 0.2)).
