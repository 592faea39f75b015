% Added after the default configuration by the effects test: switches on the
% output rules the defaults leave off, so that a short meeting meets them all.
:- assertz(rule_configuration(o_pip_in_third_camera)).
:- assertz(rule_configuration(o_logo, 1, 0.9, 0.1, 0.1, 0.1)).
:- assertz(rule_configuration(o_logo, 2, 0.1, 0.1, 0.2, 0.2)).
:- assertz(rule_configuration(o_summarization_fade_out, 1000)).
:- assertz(rule_configuration(o_summarization_fade_in, 1000)).
:- assertz(rule_configuration(c_summarization2, 0.2)).
:- assertz(rule_configuration(o_pip_background_camera, 20400, 0.25, 0.75, 0.4, 0.4, 0.75, 0.75,
       0.4, 0.4)).
